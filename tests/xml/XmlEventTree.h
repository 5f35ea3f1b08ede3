#pragma once

// A document's tree as a list of its nodes, made two ways: from the public
// SAX events, with the rules a document load applies to them, and from a
// loaded document. The scanner hands a load's elements and texts to the
// builder by a sink of its own, so the two must agree on every input, the
// error raised included.

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "core/Streams.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace xmltest {

/// One node: an element with its attributes, or a node with a value.
struct T_treeNode
{
    int depth = 0;
    int type = ntReserved;
    QString uri;
    QString qname;
    QString value;
    QStringList attrs; ///< "{uri}qname=value" each

    QString Show() const
    {
        return QStringLiteral("%1 %2 {%3}%4 [%5] \"%6\"")
            .arg(depth)
            .arg(type)
            .arg(uri, qname, attrs.join(QLatin1Char(' ')), value);
    }
    bool operator==(const T_treeNode&) const = default;
};

inline QString ShowAttr(const QString& _uri, const QString& _qname, const QString& _value)
{
    return QLatin1Char('{') + _uri + QLatin1Char('}') + _qname + QLatin1Char('=') + _value;
}

/// The tree from the public events, grown as a document load grows its own.
class T_eventTree : public TGIS_SAXContentHandler
{
public:
    explicit T_eventTree(bool _preserve) { bPreserveWhiteSpace = _preserve; }

    std::vector<T_treeNode> nodes;
    QString version, encoding, standalone;

    void StartDocument() override
    {
        nodes.clear();
        open.clear();
        root = false;
    }
    void EndDocument() override
    {
        if (!root)
            FatalError(FLocator.get(), QStringLiteral("The document has no root element."),
                       GIS_SAX_ERR_NO_ROOT);
    }
    void StartElement(const QString& _uri, const QString&, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override
    {
        if (open.empty()) {
            if (root)
                FatalError(FLocator.get(),
                           QStringLiteral("Only one root element is allowed; <") + _qname +
                               QStringLiteral("> follows it."),
                           GIS_SAX_ERR_SECOND_ROOT);
            root = true;
        }
        T_treeNode n = Node(ntElement, QString());
        n.uri = _uri;
        n.qname = _qname;
        for (int i = 0; i < _attribs->Length(); ++i) {
            n.attrs << ShowAttr(_attribs->GetURI(i), _attribs->GetQName(i), _attribs->GetValue(i));
            names.push_back(_attribs->GetQName(i));
        }
        nodes.push_back(n);
        open.push_back(nodes.size() - 1);
        starts.push_back(names.size() - size_t(_attribs->Length()));
    }
    void EndElement(const QString&, const QString&, const QString&) override
    {
        if (open.empty())
            return;
        open.pop_back();
        names.resize(starts.back());
        starts.pop_back();
    }
    void StartPrefixMapping(const QString& _prefix, const QString& _uri) override
    {
        // The element declaring it holds the declaration as an attribute,
        // unless one of that name (or local name) is there.
        if (open.empty())
            return;
        const QString attr = QStringLiteral("xmlns:") + _prefix;
        for (size_t i = starts.back(); i < names.size(); ++i) {
            const qsizetype colon = names[i].indexOf(u':');
            if (names[i] == attr || (colon >= 0 && names[i].mid(colon + 1) == attr))
                return;
        }
        T_treeNode& n = nodes[open.back()];
        n.attrs << ShowAttr(n.uri, attr, _uri);
        names.push_back(attr);
    }
    void _Content(const QString& _chars) override { nodes.push_back(Node(ntText, _chars)); }
    void _Comment(const QString& _chars) override
    {
        // Dashes side by side are kept apart by a blank, as a save needs them.
        QString out;
        for (const QChar c : _chars) {
            if (c == u'-' && !out.isEmpty() && out.back() == u'-')
                out.append(u' ');
            out.append(c);
        }
        nodes.push_back(Node(ntComment, out));
    }
    void _CDATA(const QString& _chars) override
    {
        if (open.empty())
            FatalError(FLocator.get(),
                       QStringLiteral("A CDATA section must be inside the root element."),
                       GIS_SAX_ERR_OUTSIDE_ROOT);
        nodes.push_back(Node(ntCData, _chars));
    }
    void _DocType(const QString& _data) override
    {
        if (root)
            FatalError(
                FLocator.get(),
                QStringLiteral("Document type declaration must appear before the root element."),
                GIS_SAX_ERR_DOCTYPE_POSITION);
        nodes.push_back(Node(ntDocType, _data));
    }
    void ProcessingInstruction(const QString& _target, const QString& _data) override
    {
        if (_data.contains(QLatin1String("?>")))
            FatalError(FLocator.get(),
                       gis::detail::Literal(QStringLiteral("The processing instruction \"") +
                                            _target +
                                            QStringLiteral("\" holds \"?>\" in its data.")),
                       GIS_SAX_ERR_BAD_INSTRUCTION);
        T_treeNode n = Node(ntProcessingInstr, _data);
        n.qname = _target;
        nodes.push_back(n);
    }
    void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl) override
    {
        const bool valid = !_ver.isEmpty() && std::all_of(_ver.begin(), _ver.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                   (c >= u'A' && c <= u'Z') || c == u'.' || c == u'_' || c == u':' || c == u'-';
        });
        if (!valid)
            FatalError(FLocator.get(),
                       gis::detail::Literal(QStringLiteral("\"") + _ver +
                                            QStringLiteral("\" is not a valid XML version.")),
                       GIS_SAX_ERR_BAD_DECLARATION);
        version = _ver;
        encoding = _enc;
        standalone = _stndl;
    }
    void Error(const ISAXLocator_* _locator, const QString& _message, int _code) override
    {
        if (_code == GIS_SAX_ERR_DOCTYPE_POSITION)
            FatalError(_locator, _message, _code);
    }
    void FatalError(const ISAXLocator_*, const QString& _message, int) override
    {
        throw EXMLDocError(_message);
    }

private:
    T_treeNode Node(int _type, const QString& _value) const
    {
        T_treeNode n;
        n.depth = int(open.size());
        n.type = _type;
        n.value = _value;
        return n;
    }

    std::vector<size_t> open; ///< the open elements' places in nodes
    // The attribute names of the open elements, and where each one's start.
    std::vector<QString> names;
    std::vector<size_t> starts;
    bool root = false;
};

/// The nodes of a loaded document, in document order.
inline std::vector<T_treeNode> DocumentNodes(const TGIS_XMLDocument& _doc)
{
    std::vector<T_treeNode> out;
    struct Frame
    {
        IXMLNodeList* kids;
        int next;
    };
    std::vector<Frame> stack{{_doc.Node()->ChildNodes(), 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.kids->Count()) {
            stack.pop_back();
            continue;
        }
        IXMLNode* node = f.kids->Get(f.next++);
        T_treeNode n;
        n.depth = int(stack.size()) - 1;
        n.type = node->NodeType();
        if (n.type == ntElement) {
            n.uri = node->NamespaceURI();
            n.qname = node->NodeName();
            IXMLNodeList* attrs = node->AttributeNodes();
            for (int i = 0; i < attrs->Count(); ++i) {
                IXMLNode* a = attrs->Get(i);
                n.attrs << ShowAttr(a->NamespaceURI(), a->NodeName(), a->NodeValue().AsString());
            }
            out.push_back(n);
            stack.push_back(Frame{node->ChildNodes(), 0});
            continue;
        }
        if (n.type == ntProcessingInstr)
            n.qname = node->NodeName();
        n.value = node->NodeValue().AsString();
        out.push_back(n);
    }
    return out;
}

/// The message of what _load raises; "(none)" when it raises nothing.
template <typename Load>
QString ErrorOf(Load&& _load)
{
    try {
        _load();
    } catch (const core::Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(none)");
}

/// Loads _bytes through the public events and as a document: empty when the
/// two give the same tree or fail with the same error, else the first difference.
inline QString CompareRoads(const QByteArray& _bytes, bool _preserve)
{
    T_eventTree events(_preserve);
    {
        const TGIS_XMLDocument fresh;
        events.version = fresh.Version();
        events.encoding = fresh.Encoding();
        events.standalone = fresh.StandAlone();
    }
    const QString eventsError = ErrorOf([&] {
        core::TMemoryStream in(_bytes);
        events.LoadFromStream(in);
    });
    TGIS_XMLDocument doc;
    doc.SetParseOptions(_preserve ? TParseOptions(poPreserveWhiteSpace) : TParseOptions());
    const QString docError = ErrorOf([&] {
        core::TMemoryStream in(_bytes);
        doc.LoadFromStream(in);
    });
    if (eventsError != docError)
        return QStringLiteral("errors differ: events ") + eventsError + QStringLiteral(", load ") +
               docError;
    if (docError != QStringLiteral("(none)"))
        return QString();
    const QStringList declEvents{events.version, events.encoding, events.standalone};
    const QStringList declDoc{doc.Version(), doc.Encoding(), doc.StandAlone()};
    if (declEvents != declDoc)
        return QStringLiteral("declarations differ: events ") + declEvents.join(u'|') +
               QStringLiteral(", load ") + declDoc.join(u'|');
    const std::vector<T_treeNode> loaded = DocumentNodes(doc);
    const size_t n = std::min(loaded.size(), events.nodes.size());
    for (size_t i = 0; i < n; ++i)
        if (!(loaded[i] == events.nodes[i]))
            return QStringLiteral("node %1 differs: events %2, load %3")
                .arg(i)
                .arg(events.nodes[i].Show(), loaded[i].Show());
    if (loaded.size() != events.nodes.size())
        return QStringLiteral("events give %1 nodes, the load %2")
            .arg(events.nodes.size())
            .arg(loaded.size());
    return QString();
}

} // namespace xmltest
