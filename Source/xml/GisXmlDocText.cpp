// The XML text form of a node and its subtree, and the checks that keep it
// well-formed.

#include "GisXmlDocSave.h"
#include "core/Text.h"

#include <algorithm>

using namespace gis::detail;

namespace {

// Every line break this form writes; Eol adds it only outside inline content, while the
// declaration and DocType add it always.
const QString kCrLf = QStringLiteral("\r\n");

// The node a node stands in, or null for a free one.
const TGIS_XMLNode* ParentOf(const TGIS_XMLNode* _node)
{
    // A node of a document asks its tree parent first. When that gives none, the owner of the list
    // that holds it answers, so a node outside a document can still name where it stands.
    const TGIS_XMLNode* p =
        _node->Document() ? static_cast<TGIS_XMLNode*>(_node->ParentNode()) : nullptr;
    if (!p)
        p = _node->OwnerList() ? _node->OwnerList()->Owner() : nullptr;
    return p;
}

QString NodeWhere(const TGIS_XMLNode* _node)
{
    const TGIS_XMLNode* p = ParentOf(_node);
    // Only an element parent gives a name. A document parent, or none, gives the empty name, which
    // XmlWhere turns into "at the top level".
    return XmlWhere(p && p->NodeType() == ntElement ? p->NodeName() : QString());
}

} // namespace

namespace gis::detail {

QString SavedEncoding(const QString& _enc)
{
    // Any label other than UTF-8 (letters compared either case) is written as "UTF-8". For
    // example, "utf-8" stays as given, while "ISO-8859-1" or an empty label becomes "UTF-8".
    return core::SameText(_enc, QStringLiteral("UTF-8")) ? _enc : QStringLiteral("UTF-8");
}

} // namespace gis::detail

// Each callback checks a node before appending it, so a refusal throws out of SaveWalk and no
// partial text is returned.
QString TGIS_XMLNode::SerializeXML(int _depth) const
{
    // Each node is checked by the writer's rules before it is written.
    struct TextForm
    {
        QString indentStr;
        QString out;
        // Inside an element that holds text nothing is indented or broken
        // into lines: the level of the outermost open one, -1 for none.
        int inlineFrom = -1;
        QString value; // room for the values, node after node

        void Eol()
        {
            // A line break is left out while an element that holds text is open, so a later load
            // does not read it as text.
            if (inlineFrom < 0)
                out.append(kCrLf);
        }
        void Indent(int _d)
        {
            // Depth is capped at MaxIndentLevels. With "  " as the indent string, depth 40 writes
            // 32 × 2 = 64 blanks.
            if (indentStr.isEmpty() || inlineFrom >= 0)
                return;
            for (int i = 0, n = std::min(_d, gis::detail::MaxIndentLevels); i < n; ++i)
                out.append(indentStr);
        }
        void Document(const TGIS_XMLNode* _n)
        {
            // The whole child list is checked before anything is written. [a, DOCTYPE] is refused
            // at the DOCTYPE, and [a, b] is refused at b.
            bool root = false;
            const TGIS_XMLNodeList& list = _n->Children();
            for (int i = 0; i < list.Count(); ++i) {
                if (list.At(i)->NodeType() == ntDocType && root)
                    RefuseXmlDocType(QStringLiteral("after the root element"));
                if (list.At(i)->NodeType() == ntElement) {
                    if (root)
                        RefuseXmlSecondRoot(list.At(i)->NodeName());
                    root = true;
                }
            }
            const TGIS_XMLDocument* doc = _n->FDocument;
            // A tree with no owning document still writes a full declaration: version 1.0,
            // standalone yes.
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
        }
        bool StartTag(const TGIS_XMLNode* _n, int _d, int _level)
        {
            // All names and values are checked before the tag is written. The return value tells
            // SaveWalk whether to visit the element's children.
            CheckXmlStartTag(
                _n->QN(), _n->AttrCount(),
                [&](qsizetype _i) -> const QString& { return _n->AttrNames(int(_i)).QName; },
                [&](qsizetype _i) { return _n->AttrValue(int(_i)).Get(); });
            Indent(_d);
            out.append(u'<');
            out.append(_n->QN());
            for (int i = 0, n = _n->AttrCount(); i < n; ++i) {
                out.append(u' ');
                out.append(_n->AttrNames(i).QName);
                out.append(QLatin1String("=\""));
                // One value string serves every attribute and node, keeping its room between uses.
                _n->AttrValue(i).CopyTo(value);
                gis::detail::AppendEscaped(out, value);
                out.append(u'"');
            }
            // An element with no children closes itself. False tells the walk there is nothing to
            // descend into.
            if (_n->KidCount() == 0) {
                out.append(QLatin1String("/>"));
                Eol();
                return false;
            }
            out.append(u'>');
            // The line break after the start tag is written only for an element that is neither a
            // text element nor holds text. A text-holding element then turns inline mode on,
            // unless an outer element already has.
            const bool holdsText = _n->HoldsText();
            if (!_n->IsTextElement() && !holdsText)
                Eol();
            if (inlineFrom < 0 && holdsText)
                inlineFrom = _level;
            return true;
        }
        void EndTag(const TGIS_XMLNode* _n, int _d, int _level)
        {
            // A text element's end tag follows its text on the same line, so it is not indented.
            if (!_n->IsTextElement())
                Indent(_d);
            out.append(QLatin1String("</"));
            out.append(_n->QN());
            out.append(u'>');
            // Only the element that opened inline content closes it. With inlineFrom 2, a child at
            // level 3 leaves it at 2; the end of the level-2 element sets -1, and its Eol writes
            // the break.
            if (inlineFrom == _level)
                inlineFrom = -1;
            Eol();
        }
        void Text(const TGIS_XMLNode* _n, bool _top)
        {
            _n->ValueTo(value);
            // Text gets no indentation or line break, so it reads back unchanged. Text directly
            // under the document must also be blank.
            CheckXmlChars(value, [&] { return XmlTextWhat(NodeWhere(_n)); });
            if (_top)
                CheckXmlTopText(value);
            gis::detail::AppendEscaped(out, value);
        }
        void CData(const TGIS_XMLNode* _n, int _d, bool _top)
        {
            _n->ValueTo(value);
            // A CDATA section at the top level is refused before its characters are checked.
            // SplitCDataEnd spreads any "]]>" over two sections.
            CheckXmlCData(value, _top, [&] { return NodeWhere(_n); });
            Indent(_d);
            out.append(QLatin1String("<![CDATA[ "));
            out.append(gis::detail::SplitCDataEnd(value));
            out.append(QLatin1String(" ]]>"));
            Eol();
        }
        void Instruction(const TGIS_XMLNode* _n, int _d)
        {
            _n->ValueTo(value);
            // The target must be an XML name and not "xml" in any case. The data must not hold
            // "?>".
            CheckXmlInstruction(_n->QN(), value, [&] { return NodeWhere(_n); });
            Indent(_d);
            out.append(QLatin1String("<?"));
            out.append(_n->QN());
            out.append(u' ');
            out.append(value);
            out.append(QLatin1String("?>"));
            Eol();
        }
        void Comment(const TGIS_XMLNode* _n, int _d)
        {
            _n->ValueTo(value);
            // Besides forbidden characters, a comment holding "--" is refused.
            CheckXmlComment(value, [&] { return NodeWhere(_n); });
            Indent(_d);
            out.append(QLatin1String("<!-- "));
            out.append(value);
            out.append(QLatin1String(" -->"));
            Eol();
        }
        void DocType(const TGIS_XMLNode* _n, int _d, bool _top)
        {
            _n->ValueTo(value);
            // Written alone, a document's own declaration is in its place.
            const TGIS_XMLNode* p = _top ? nullptr : ParentOf(_n);
            CheckXmlDocType(value, _top || (p && p->NodeType() == ntDocument),
                            [&] { return NodeWhere(_n); });
            Indent(_d);
            out.append(QLatin1String("<!DOCTYPE "));
            out.append(value);
            out.append(u'>');
            // kCrLf is appended directly rather than through Eol, so the break is written even
            // inside inline content.
            out.append(kCrLf);
        }
    } form{FDocument ? FDocument->NodeIndentStr() : QStringLiteral("  "), {}, -1, {}};
    // _depth is this node's own indentation. A document's children stand at _depth, and an
    // element's children one level deeper.
    SaveWalk(this, _depth, form);
    return form.out;
}
