/*
 * Keeps the attributes of one start tag in a vector whose first iCount records are live, and
 * answers SAX-style queries on them by index, by URI plus local name, or by name. The name lookups
 * scan linearly and give -1 on a miss, which the value getters pass to the same Valid check every
 * accessor uses. The index getters return an empty QString, and the setters do nothing, for any
 * index Valid rejects. Every type query answers CDATA whatever type was stored.
 */
#include "GisXmlSax.h"

// The attribute list of a start tag.

namespace {

// Shared result of all three type getters, so each call returns this one string whatever the index
// or name.
const QString kCData = QStringLiteral("CDATA");

} // namespace

int TGIS_SAXAttributes::GetIndexFromName(const QString& _uri, const QString& _lname) const
{
    // Scans only the live records, and the first match wins, so duplicate names resolve to the
    // lower index.
    for (int i = 0; i < iCount; ++i)
        if (oAttributes[size_t(i)].URI == _uri && oAttributes[size_t(i)].LName == _lname)
            return i;
    return -1;
}

int TGIS_SAXAttributes::GetIndexFromQName(const QString& _qname) const
{
    for (int i = 0; i < iCount; ++i)
        if (oAttributes[size_t(i)].LName == _qname)
            return i;
    return -1;
}

QString TGIS_SAXAttributes::GetLocalName(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].LName : QString();
}

QString TGIS_SAXAttributes::GetQName(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].QName : QString();
}

QString TGIS_SAXAttributes::GetType(int) const
{
    return kCData;
}

QString TGIS_SAXAttributes::GetTypeFromName(const QString&, const QString&) const
{
    return kCData;
}

QString TGIS_SAXAttributes::GetTypeFromQName(const QString&) const
{
    return kCData;
}

QString TGIS_SAXAttributes::GetURI(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].URI : QString();
}

QString TGIS_SAXAttributes::GetValue(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].Value : QString();
}

QString TGIS_SAXAttributes::GetValueFromName(const QString& _uri, const QString& _lname) const
{
    return GetValue(GetIndexFromName(_uri, _lname));
}

QString TGIS_SAXAttributes::GetValueFromQName(const QString& _qname) const
{
    return GetValue(GetIndexFromQName(_qname));
}

void TGIS_SAXAttributes::GetLength(int& _len) const
{
    _len = Length();
}

// The lengths are QString sizes in UTF-16 units; for example, a qname "gml:id" gives _lqname 6. An
// index Valid rejects yields three empty strings with zero lengths.
void TGIS_SAXAttributes::GetName(int _index, QString& _uri, int& _luri, QString& _lname,
                                 int& _llname, QString& _qname, int& _lqname) const
{
    _uri = GetURI(_index);
    _lname = GetLocalName(_index);
    _qname = GetQName(_index);
    _luri = int(_uri.size());
    _llname = int(_lname.size());
    _lqname = int(_qname.size());
}

int TGIS_SAXAttributes::Length() const
{
    return iCount;
}

TGIS_SAXAttribute& TGIS_SAXAttributes::NextRecord()
{
    // A slot is appended only when every stored record is in use; otherwise the record at iCount
    // is reused, and the caller overwrites it.
    if (size_t(iCount) == oAttributes.size())
        oAttributes.emplace_back();
    return oAttributes[size_t(iCount++)];
}

void TGIS_SAXAttributes::AddAttribute(const QString& _uri, const QString& _lname,
                                      const QString& _qname, const QString& _type,
                                      const QString& _value)
{
    // The type is stored here, though the type getters never read it back.
    NextRecord() = TGIS_SAXAttribute{_uri, _lname, _qname, _type, _value};
}

void TGIS_SAXAttributes::Clear()
{
    // Drops the records as well as the count, so the next AddAttribute appends a fresh slot.
    oAttributes.clear();
    iCount = 0;
}

void TGIS_SAXAttributes::SetAttribute(int _index, const QString& _uri, const QString& _lname,
                                      const QString& _qname, const QString& _type,
                                      const QString& _value)
{
    if (Valid(_index))
        oAttributes[size_t(_index)] = TGIS_SAXAttribute{_uri, _lname, _qname, _type, _value};
}

void TGIS_SAXAttributes::RemoveAttribute(int _index)
{
    if (Valid(_index)) {
        // Erasing shifts every later attribute down one index, so indexes taken before the call no
        // longer name the same attributes.
        oAttributes.erase(oAttributes.begin() + _index);
        --iCount;
    }
}

void TGIS_SAXAttributes::SetLocalName(int _index, const QString& _lname)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].LName = _lname;
}

void TGIS_SAXAttributes::SetQName(int _index, const QString& _qname)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].QName = _qname;
}

void TGIS_SAXAttributes::SetType(int _index, const QString& _type)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].AType = _type;
}

void TGIS_SAXAttributes::SetURI(int _index, const QString& _uri)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].URI = _uri;
}

void TGIS_SAXAttributes::SetValue(int _index, const QString& _value)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].Value = _value;
}

std::unique_ptr<IMXAttributes> CoSAXAttributes::_Create()
{
    return std::make_unique<CoSAXAttributes>();
}

// The string argument is ignored; the result is the same as from _Create.
std::unique_ptr<IMXAttributes> CoSAXAttributes::_CreateRemote(const QString&)
{
    return std::make_unique<CoSAXAttributes>();
}
