/*
 * Implements the text list and the folded-key helpers the case-insensitive dictionaries use.
 * CollateText orders texts by a case-ignoring comparison and breaks ties by plain code units.
 * FoldKey, operator== and qHash on FoldedKey are kept consistent, so keys that compare equal also
 * hash equal, with fast paths for pure-ASCII text. TStringList keeps its texts in FItems; every
 * change goes through Changed, which calls OnChange unless BeginUpdate has been called. Loading
 * decodes a stream's bytes and passes them through SetText and Assign; saving encodes Text() and
 * writes it with one WriteBytes.
 */
#include "core/StringList.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <algorithm>

namespace core {

// Only a tie under the case-ignoring comparison reaches the plain compare, whose result is reduced
// to -1, 0 or 1. For example, "A" and "a" tie when folded, then 'A' (65) before 'a' (97) gives -1.
int CollateText(const QString& a, const QString& b)
{
    const int folded = AnsiCompareText(a, b);
    if (folded != 0)
        return folded;
    const int plain = QString::compare(a, b, Qt::CaseSensitive);
    return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}

// Any unit at or above 0x80 sends the whole key to toLower. A key with no capital letter is
// returned as it is. Otherwise the copy is lowered from the first capital on, so "Key" becomes
// "key".
QString FoldKey(const QString& key)
{
    // Keys are nearly always ASCII, and configuration files fold every key they
    // touch: fold those without the Unicode tables, and share a key that has no
    // capital letter.
    const char16_t* p = reinterpret_cast<const char16_t*>(key.constData());
    const qsizetype n = key.size();
    qsizetype firstUpper = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return key.toLower();
        if (firstUpper < 0 && p[i] >= u'A' && p[i] <= u'Z')
            firstUpper = i;
    }
    if (firstUpper < 0)
        return key;
    QString r = key;
    // The non-const data() detaches r, so the caller's key is left unchanged.
    char16_t* q = reinterpret_cast<char16_t*>(r.data());
    for (qsizetype i = firstUpper; i < n; ++i)
        if (q[i] >= u'A' && q[i] <= u'Z')
            q[i] = char16_t(q[i] + 32);
    return r;
}

namespace {

constexpr char16_t FoldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

bool IsAscii(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// With fold set, ASCII capitals are lowered while hashing, so an ASCII key hashes as its FoldKey
// copy would, without making that copy.
size_t HashUnits(QStringView s, size_t seed, bool fold)
{
    // FNV-1a over the code units, finished by a 64-bit mix so that the low bits
    // the hash table uses depend on every unit.
    quint64 h = 1469598103934665603ull ^ quint64(seed);
    for (const QChar c : s) {
        h ^= fold ? FoldAscii(c.unicode()) : c.unicode();
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return size_t(h);
}

} // namespace

// Scans while both texts are ASCII, folding each unit. The first non-ASCII unit in either text
// hands the decision to full FoldKey copies. "Key" and "KEY" fold equal at every unit and have the
// same size, so they are equal.
bool operator==(const FoldedKey& a, const FoldedKey& b)
{
    // Lower-casing maps ASCII unit by unit: texts that differ at an ASCII unit
    // before any other differ after folding too.
    const QString& x = a.Text;
    const QString& y = b.Text;
    const qsizetype common = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t cx = x[i].unicode();
        const char16_t cy = y[i].unicode();
        if (cx >= 0x80 || cy >= 0x80)
            return FoldKey(x) == FoldKey(y);
        if (FoldAscii(cx) != FoldAscii(cy))
            return false;
    }
    if (x.size() == y.size())
        return true;
    // The shorter text is all ASCII here. If the longer text's tail is ASCII too, both keep their
    // lengths when folded, so they cannot be equal. A non-ASCII tail needs the full fold.
    const QString& longer = x.size() > y.size() ? x : y;
    if (IsAscii(QStringView(longer).mid(common)))
        return false;
    return FoldKey(x) == FoldKey(y);
}

// Both paths hash the same units as FoldKey's result, so keys that operator== finds equal get one
// hash even when only one of them is ASCII.
size_t qHash(const FoldedKey& key, size_t seed)
{
    if (IsAscii(key.Text))
        return HashUnits(key.Text, seed, true);
    return HashUnits(FoldKey(key.Text), seed, false);
}

TStringList::TStringList(const QStringList& lines) : FItems(lines) {}

int TStringList::Compare(const QString& a, const QString& b) const
{
    if (FCaseSensitive) {
        const int c = QString::compare(a, b, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return CollateText(a, b);
}

bool TStringList::SameName(const QString& a, const QString& b) const
{
    return FCaseSensitive ? a == b : AnsiSameText(a, b);
}

// Inside BeginUpdate/EndUpdate nothing is reported here; EndUpdate reports once when the count
// returns to zero.
void TStringList::Changed()
{
    if (FUpdateCount == 0 && OnChange)
        OnChange();
}

void TStringList::EndUpdate()
{
    // An unmatched EndUpdate leaves the count at zero and does not notify.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

const QString& TStringList::Strings(int index) const
{
    if (index < 0 || index >= Count())
        throw EArgumentOutOfRange();
    return FItems.at(index);
}

void TStringList::SetStrings(int index, const QString& s)
{
    // Replacing a text could break the sorted order, so sorted lists refuse it.
    if (FSorted)
        throw EListError(QStringLiteral("Operation not allowed on sorted list"));
    if (index < 0 || index >= Count())
        throw EArgumentOutOfRange();
    FItems[index] = s;
    Changed();
}

// When case-insensitive, the search uses AnsiCompareText rather than CollateText, so index lands
// on the first text of a run equal ignoring case. For ["a","B","b"] and s = "b": mid 1 ties and hi
// becomes 0; mid 0 is below, so lo becomes 1, and the result is true with index 1.
bool TStringList::Find(const QString& s, int& index) const
{
    // Binary search for the first text not below s; ties under the comparer count as found.
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c =
            FCaseSensitive ? Compare(FItems.at(mid), s) : AnsiCompareText(FItems.at(mid), s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = lo;
    return found;
}

int TStringList::Add(const QString& s)
{
    if (!FSorted) {
        FItems.append(s);
        Changed();
        return Count() - 1;
    }
    // A duplicate means equal under Find, so case is ignored unless CaseSensitive is set. With
    // Ignore, Add returns the first such index: in ["B","b"], adding "b" returns 0. With Accept,
    // the loop below passes "B" and "b" and inserts at 2.
    int index = 0;
    if (Find(s, index)) {
        if (FDuplicates == TDuplicates::Ignore)
            return index;
        if (FDuplicates == TDuplicates::Error)
            throw EListError(MsgDuplicatesNotAllowed);
    }
    // Keep the collation order among texts equal ignoring case.
    while (index < Count() && Compare(FItems.at(index), s) <= 0)
        ++index;
    FItems.insert(index, s);
    Changed();
    return index;
}

void TStringList::AddStrings(const QStringList& lines)
{
    // The single update makes a batch report once. The catch closes the update before rethrowing,
    // so texts already added stay and are still reported.
    BeginUpdate();
    try {
        for (const QString& s : lines)
            Add(s);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStringList::AddStrings(const TStringList& other)
{
    AddStrings(other.List());
}

void TStringList::Insert(int index, const QString& s)
{
    if (FSorted)
        throw EListError(QStringLiteral("Operation not allowed on sorted list"));
    if (index < 0 || index > Count())
        throw EArgumentOutOfRange();
    FItems.insert(index, s);
    Changed();
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw EArgumentOutOfRange();
    FItems.removeAt(index);
    Changed();
}

void TStringList::Clear()
{
    if (FItems.isEmpty())
        return;
    FItems.clear();
    Changed();
}

void TStringList::Exchange(int a, int b)
{
    if (a < 0 || a >= Count() || b < 0 || b >= Count())
        throw EArgumentOutOfRange();
    FItems.swapItemsAt(a, b);
    Changed();
}

int TStringList::IndexOf(const QString& s) const
{
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (SameName(FItems.at(i), s))
            return i;
    return -1;
}

void TStringList::Assign(const QStringList& lines)
{
    // Clearing inside the update keeps the clear from notifying on its own. If AddStrings throws,
    // the list is left partly filled.
    BeginUpdate();
    FItems.clear();
    try {
        AddStrings(lines);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

QString TStringList::Names(int index) const
{
    // Only the first separator splits, so "a=b=c" has the name "a" and the value "b=c".
    const QString& s = Strings(index);
    const qsizetype p = s.indexOf(FSeparator);
    return p < 0 ? QString() : s.left(p);
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString& s = Strings(index);
    const qsizetype p = s.indexOf(FSeparator);
    return p < 0 ? QString() : s.mid(p + 1);
}

int TStringList::IndexOfName(const QString& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString& s = FItems.at(i);
        const qsizetype p = s.indexOf(FSeparator);
        if (p >= 0 && SameName(s.left(p), name))
            return i;
    }
    return -1;
}

QString TStringList::Values(const QString& name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStringList::SetValues(const QString& name, const QString& value)
{
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    // An existing line keeps its stored name's case. A sorted list is changed by Delete then Add,
    // because SetStrings refuses sorted lists.
    const QString line = (i < 0 ? name : Names(i)) + FSeparator + value;
    if (i < 0) {
        Add(line);
    } else if (FSorted) {
        Delete(i);
        Add(line);
    } else {
        SetStrings(i, line);
    }
}

QString TStringList::Text() const
{
    QString out;
    // Each line adds two units for CR LF, so out is allocated once.
    qsizetype total = 0;
    for (const QString& s : FItems)
        total += s.size() + 2;
    out.reserve(total);
    for (const QString& s : FItems) {
        out += s;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TStringList::SetText(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // A CR directly followed by LF counts as one break. "a\r\nb\n\nc" gives "a", "b", "", "c", and
    // a text ending in a break adds no empty last line.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    Assign(lines);
}

QString TStringList::DelimitedText(QChar delimiter) const
{
    return FItems.join(delimiter);
}

// Turning sorting off keeps the current order.
void TStringList::SetSorted(bool sorted)
{
    if (sorted == FSorted)
        return;
    FSorted = sorted;
    if (sorted)
        Sort();
}

void TStringList::SetCaseSensitive(bool caseSensitive)
{
    if (caseSensitive == FCaseSensitive)
        return;
    FCaseSensitive = caseSensitive;
    // The comparer has changed, so a sorted list is sorted again.
    if (FSorted)
        Sort();
}

void TStringList::Sort()
{
    CustomSort([this](const QString& a, const QString& b) { return Compare(a, b); });
}

void TStringList::CustomSort(const std::function<int(const QString&, const QString&)>& compare)
{
    // std::stable_sort needs a strict less-than, so only results below zero count as less. Changed
    // is called even when no text moved.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](const QString& a, const QString& b) { return compare(a, b) < 0; });
    Changed();
}

void TStringList::LoadFromStream(TStream& stream, int codePage)
{
    const QByteArray bytes = stream.ReadAll();
    const BomInfo bom = DetectBom(bytes);
    QString text;
    // A CodePage of 0 from DetectBom means no mark was found; the mark's bytes are skipped before
    // decoding.
    if (bom.CodePage != 0) {
        text = Decode(bom.CodePage, bytes.mid(bom.Length));
        FLoadedCodePage = bom.CodePage;
    } else {
        text = Decode(codePage, bytes);
        FLoadedCodePage = ResolveCodePage(codePage);
        // Only the recorded code page changes here; the text has already been decoded with
        // codePage.
        if (codePage == CpAnsi && FLoadedCodePage == CpUtf8 && !IsValidUtf8(bytes))
            FLoadedCodePage = CpWindows1252;
    }
    SetText(text);
}

void TStringList::LoadFromFile(const QString& path, int codePage)
{
    // The buffered stream serves ReadAll without a system call for each small read.
    TBufferedFileStream stream(path, FileMode::OpenRead);
    LoadFromStream(stream, codePage);
}

void TStringList::SaveToStream(TStream& stream, int codePage, bool writeBom) const
{
    QByteArray bytes;
    if (writeBom)
        bytes = BomOf(ResolveCodePage(codePage));
    bytes += Encode(codePage, Text());
    stream.WriteBytes(bytes);
}

void TStringList::SaveToFile(const QString& path, int codePage, bool writeBom) const
{
    // AtomicWriteFile supplies the stream; SaveToStream does all of the encoding.
    AtomicWriteFile(path, [&](TStream& s) { SaveToStream(s, codePage, writeBom); });
}

} // namespace core
