#pragma once

// The one walk of a save: the nodes of a subtree in document order, each
// handed to a form (the text form, the stream form) that checks it by the
// writer's rules and writes it.

#include "GisXmlDocPrivate.h"

/// _form's calls, one a node; depth is the node's indentation level, level
/// its nesting below _top (0 for _top), top true for a child of the document:
///   Document(doc)                    before the document's children;
///   bool StartTag(el, depth, level)  an element, true when its children follow;
///   EndTag(el, depth, level)         after them;
///   Text(n, top), CData(n, depth, top), Instruction(n, depth),
///   Comment(n, depth), DocType(n, depth, top).
/// The children of a document stand at _depth, those of an element one deeper.
template <typename Form>
void TGIS_XMLNode::SaveWalk(const TGIS_XMLNode* _top, int _depth, Form& _form)
{
    const bool fromDocument = _top->FType == ntDocument;
    const int base = fromDocument ? _depth - 1 : _depth;
    auto depthOf = [&](int _level) { return _level == 0 ? _depth : base + _level; };
    Walk(
        _top,
        [&](const TGIS_XMLNode* _n, int _level) {
            const bool top = fromDocument && _level == 1;
            switch (_n->FType) {
            case ntElement:
                return _form.StartTag(_n, depthOf(_level), _level);
            case ntText:
                _form.Text(_n, top);
                return false;
            case ntCData:
                _form.CData(_n, depthOf(_level), top);
                return false;
            case ntProcessingInstr:
                _form.Instruction(_n, depthOf(_level));
                return false;
            case ntComment:
                _form.Comment(_n, depthOf(_level));
                return false;
            case ntDocType:
                _form.DocType(_n, depthOf(_level), top);
                return false;
            case ntDocument:
                _form.Document(_n);
                return true;
            default:
                return false;
            }
        },
        [&](const TGIS_XMLNode* _n, int _level) {
            if (_n->FType == ntElement)
                _form.EndTag(_n, depthOf(_level), _level);
        });
}
