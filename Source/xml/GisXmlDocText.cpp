// The XML text form of a node and its subtree, and the checks that keep it
// well-formed.

#include "GisXmlDocPrivate.h"
#include "core/Text.h"

#include <algorithm>

using namespace gis::detail;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

[[noreturn]] void Refuse(const QString& _what)
{
    throw EGIS_Exception(Literal(QStringLiteral("Cannot write XML: ") + _what + QLatin1Char('.')),
                         QString(), 0);
}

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

void CheckText(const QString& _text, const QString& _what)
{
    const QString bad = gis::detail::InvalidXmlChars(_text);
    if (!bad.isEmpty())
        Refuse(_what + QStringLiteral(" holds ") + bad +
               QStringLiteral(", which XML does not allow"));
}

void CheckNodeName(const QString& _name, const QString& _what)
{
    if (!gis::detail::IsValidXmlName(_name))
        Refuse(QLatin1Char('"') + _name + QStringLiteral("\" is not a valid ") + _what +
               QStringLiteral(" name"));
}

// What would not read back as well-formed XML; the same rules as the SAX writer.
void CheckNode(const TGIS_XMLNode* _n, bool _topLevel)
{
    switch (_n->NodeType()) {
    case ntElement: {
        CheckNodeName(_n->NodeName(), QStringLiteral("element"));
        const int count = _n->AttrCount();
        for (int i = 0; i < count; ++i) {
            const QString& name = _n->AttrNames(i).QName;
            CheckNodeName(name, QStringLiteral("attribute"));
            CheckText(_n->AttrValue(i).Get(), QStringLiteral("the attribute \"") + name +
                                                  QStringLiteral("\" of <") + _n->NodeName() +
                                                  QLatin1Char('>'));
            for (int k = 0; k < i; ++k)
                if (_n->AttrNames(k).QName == name)
                    Refuse(QStringLiteral("<") + _n->NodeName() +
                           QStringLiteral("> has the attribute \"") + name +
                           QStringLiteral("\" twice"));
        }
        break;
    }
    case ntText: {
        CheckText(_n->Value(), QStringLiteral("the text ") + NodeWhere(_n));
        if (_topLevel && !core::Trim(_n->Value()).isEmpty())
            Refuse(QStringLiteral("text outside the root element"));
        break;
    }
    case ntCData:
        if (_topLevel)
            Refuse(QStringLiteral("a CDATA section outside the root element"));
        CheckText(_n->Value(), QStringLiteral("the CDATA section ") + NodeWhere(_n));
        break;
    case ntProcessingInstr: {
        CheckNodeName(_n->NodeName(), QStringLiteral("processing instruction"));
        const QString what = QStringLiteral("the processing instruction \"") + _n->NodeName() +
                             QStringLiteral("\" ") + NodeWhere(_n);
        CheckText(_n->Value(), what);
        if (_n->Value().contains(QLatin1String("?>")))
            Refuse(what + QStringLiteral(" contains \"?>\""));
        if (core::SameText(_n->NodeName(), QStringLiteral("xml")))
            Refuse(what + QStringLiteral(" uses the reserved target"));
        break;
    }
    case ntComment: {
        const QString what = QStringLiteral("the comment ") + NodeWhere(_n);
        CheckText(_n->Value(), what);
        if (_n->Value().contains(QLatin1String("--")))
            Refuse(what + QStringLiteral(" contains \"--\""));
        break;
    }
    case ntDocType:
        if (!_topLevel)
            Refuse(QStringLiteral("a document type declaration ") + NodeWhere(_n));
        CheckText(_n->Value(), QStringLiteral("the document type declaration"));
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
            Refuse(QStringLiteral("a document type declaration after the root element"));
        if (list.At(i)->NodeType() == ntElement) {
            if (root)
                Refuse(QStringLiteral("a second root element <") + list.At(i)->NodeName() +
                       QLatin1Char('>'));
            root = true;
        }
    }
}

void CheckDeclValue(const QString& _v)
{
    CheckText(_v, QStringLiteral("the XML declaration"));
    if (_v.contains(u'"') || _v.contains(u'?'))
        Refuse(QStringLiteral("the XML declaration value \"") + _v +
               QStringLiteral("\" is not valid"));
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
    // Inside an element that holds text nothing is indented or broken into lines.
    bool inl = false;
    auto eol = [&]() {
        if (!inl)
            out.append(kCrLf);
    };
    auto indent = [&](int _d) {
        if (indentStr.isEmpty() || inl)
            return;
        for (int i = 0, n = std::min(_d, gis::detail::MaxIndentLevels); i < n; ++i)
            out.append(indentStr);
    };
    struct Frame
    {
        const TGIS_XMLNode* node;
        int next;
        int depth;  // depth of the node; its children stand at depth + 1
        bool top;   // children are top-level nodes of a document
        bool outer; // the node itself stands inline
    };
    std::vector<Frame> stack;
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
            CheckDeclValue(ver);
            CheckDeclValue(sa);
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

    if (open(this, _depth, false))
        stack.push_back(
            Frame{this, 0, FType == ntDocument ? _depth - 1 : _depth, FType == ntDocument, false});
    if (!stack.empty() && FType == ntElement && HoldsText())
        inl = true;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.node->KidCount()) {
            const TGIS_XMLNode* child = f.node->KidsView().At(f.next++);
            const int d = f.depth + 1;
            const bool top = f.top;
            const bool outer = inl;
            if (open(child, d, top)) {
                stack.push_back(Frame{child, 0, d, false, outer});
                if (child->HoldsText())
                    inl = true;
            }
            continue;
        }
        const TGIS_XMLNode* n = f.node;
        const int d = f.depth;
        const bool outer = f.outer;
        stack.pop_back();
        if (n->FType == ntElement) {
            if (!n->IsTextElement())
                indent(d);
            out.append(QLatin1String("</"));
            out.append(n->QN());
            out.append(u'>');
            inl = outer;
            eol();
        }
    }
    return out;
}
