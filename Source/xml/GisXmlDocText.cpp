// The XML text form of a node and its subtree, and the checks that keep it
// well-formed.

#include "GisXmlDocPrivate.h"
#include "core/Text.h"

#include <algorithm>

using namespace gis::detail;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString NodeWhere(const TGIS_XMLNode* _node)
{
    const TGIS_XMLNode* p =
        _node->Document() ? static_cast<TGIS_XMLNode*>(_node->ParentNode()) : nullptr;
    if (!p)
        p = _node->OwnerList() ? _node->OwnerList()->Owner() : nullptr;
    if (!p || p->NodeType() != ntElement)
        return QStringLiteral("at the top level");
    return QStringLiteral("in <") + p->NodeName() + QLatin1Char('>');
}

// What would not read back as well-formed XML: the rules of the SAX writer.
void CheckNode(const TGIS_XMLNode* _n, bool _topLevel)
{
    auto where = [_n] { return NodeWhere(_n); };
    switch (_n->NodeType()) {
    case ntElement: {
        CheckXmlName(_n->NodeName(), QLatin1StringView("element"));
        const int count = _n->AttrCount();
        for (int i = 0; i < count; ++i) {
            const QString& name = _n->AttrNames(i).QName;
            CheckXmlName(name, QLatin1StringView("attribute"));
            CheckXmlChars(_n->AttrValue(i).Get(), [&] {
                return QStringLiteral("the attribute \"") + name + QStringLiteral("\" of <") +
                       _n->NodeName() + QLatin1Char('>');
            });
            for (int k = 0; k < i; ++k)
                if (_n->AttrNames(k).QName == name)
                    RefuseXml(QStringLiteral("<") + _n->NodeName() +
                              QStringLiteral("> has the attribute \"") + name +
                              QStringLiteral("\" twice"));
        }
        break;
    }
    case ntText:
        CheckXmlChars(_n->Value(), [&] { return QStringLiteral("the text ") + where(); });
        if (_topLevel)
            CheckXmlTopText(_n->Value());
        break;
    case ntCData:
        CheckXmlCData(_n->Value(), _topLevel, where);
        break;
    case ntProcessingInstr:
        CheckXmlInstruction(_n->NodeName(), _n->Value(), where);
        break;
    case ntComment:
        CheckXmlComment(_n->Value(), where);
        break;
    case ntDocType:
        if (!_topLevel)
            RefuseXml(QStringLiteral("a document type declaration ") + where());
        CheckXmlChars(_n->Value(), [] { return QStringLiteral("the document type declaration"); });
        break;
    default:
        break;
    }
}

void CheckDocumentChildren(const TGIS_XMLNode* _doc)
{
    bool root = false;
    const TGIS_XMLNodeList& list = _doc->Children();
    for (int i = 0; i < list.Count(); ++i) {
        if (list.At(i)->NodeType() == ntDocType && root)
            RefuseXml(QStringLiteral("a document type declaration after the root element"));
        if (list.At(i)->NodeType() == ntElement) {
            if (root)
                RefuseXml(QStringLiteral("a second root element <") + list.At(i)->NodeName() +
                          QLatin1Char('>'));
            root = true;
        }
    }
}

} // namespace

namespace gis::detail {

QString SavedEncoding(const QString& _enc)
{
    return core::SameText(_enc, QStringLiteral("UTF-8")) ? _enc : QStringLiteral("UTF-8");
}

} // namespace gis::detail

QString TGIS_XMLNode::SerializeXML(int _depth) const
{
    const QString indentStr = FDocument ? FDocument->NodeIndentStr() : QStringLiteral("  ");
    QString out;
    // Inside an element that holds text nothing is indented or broken into
    // lines: the level of the outermost open one, -1 for none.
    int inlineFrom = -1;
    auto eol = [&]() {
        if (inlineFrom < 0)
            out.append(kCrLf);
    };
    auto indent = [&](int _d) {
        if (indentStr.isEmpty() || inlineFrom >= 0)
            return;
        for (int i = 0, n = std::min(_d, gis::detail::MaxIndentLevels); i < n; ++i)
            out.append(indentStr);
    };
    QString value; // room for the values, node after node

    // Writes the opening part of a node; returns true when its children follow.
    auto open = [&](const TGIS_XMLNode* _n, int _d, bool _top) -> bool {
        CheckNode(_n, _top);
        switch (_n->FType) {
        case ntElement:
            indent(_d);
            out.append(u'<');
            out.append(_n->QN());
            for (int i = 0, n = _n->AttrCount(); i < n; ++i) {
                out.append(u' ');
                out.append(_n->AttrNames(i).QName);
                out.append(QLatin1String("=\""));
                _n->AttrValue(i).CopyTo(value);
                gis::detail::AppendEscaped(out, value);
                out.append(u'"');
            }
            if (_n->KidCount() > 0) {
                out.append(u'>');
                if (!_n->IsTextElement() && !_n->HoldsText())
                    eol();
                return true;
            }
            out.append(QLatin1String("/>"));
            eol();
            return false;
        case ntText:
            _n->ValueTo(value);
            gis::detail::AppendEscaped(out, value);
            return false;
        case ntCData:
            indent(_d);
            out.append(QLatin1String("<![CDATA[ "));
            out.append(gis::detail::SplitCDataEnd(_n->Value()));
            out.append(QLatin1String(" ]]>"));
            eol();
            return false;
        case ntProcessingInstr:
            indent(_d);
            out.append(QLatin1String("<?"));
            out.append(_n->QN());
            out.append(u' ');
            _n->ValueTo(value);
            out.append(value);
            out.append(QLatin1String("?>"));
            eol();
            return false;
        case ntComment:
            indent(_d);
            out.append(QLatin1String("<!-- "));
            _n->ValueTo(value);
            out.append(value);
            out.append(QLatin1String(" -->"));
            eol();
            return false;
        case ntDocument: {
            CheckDocumentChildren(_n);
            const TGIS_XMLDocument* doc = _n->FDocument;
            const QString ver = doc ? doc->Version() : QStringLiteral("1.0");
            const QString sa = doc ? doc->StandAlone() : QStringLiteral("yes");
            CheckXmlDeclValue(ver);
            CheckXmlDeclValue(sa);
            out.append(QLatin1String("<?xml version=\""));
            out.append(ver);
            out.append(QLatin1String("\" encoding=\""));
            out.append(SavedEncoding(doc ? doc->Encoding() : QString()));
            out.append(QLatin1String("\" standalone=\""));
            out.append(sa);
            out.append(QLatin1String("\"?>"));
            out.append(kCrLf);
            return _n->KidCount() > 0;
        }
        case ntDocType:
            indent(_d);
            out.append(QLatin1String("<!DOCTYPE "));
            _n->ValueTo(value);
            out.append(value);
            out.append(u'>');
            out.append(kCrLf);
            return false;
        default:
            return false;
        }
    };

    // The children of a document stand at _depth, those of an element below it.
    const int base = FType == ntDocument ? _depth - 1 : _depth;
    auto depthOf = [&](int _level) { return _level == 0 ? _depth : base + _level; };
    Walk(
        this,
        [&](const TGIS_XMLNode* _n, int _level) {
            if (!open(_n, depthOf(_level), _level == 1 && FType == ntDocument))
                return false;
            if (inlineFrom < 0 && _n->FType == ntElement && _n->HoldsText())
                inlineFrom = _level;
            return true;
        },
        [&](const TGIS_XMLNode* _n, int _level) {
            if (_n->FType != ntElement)
                return;
            if (!_n->IsTextElement())
                indent(depthOf(_level));
            out.append(QLatin1String("</"));
            out.append(_n->QN());
            out.append(u'>');
            if (inlineFrom == _level)
                inlineFrom = -1;
            eol();
        });
    return out;
}
