#pragma once

// TStringList: the class library's list of texts, with name=value access,
// sorting, duplicate handling and loading/saving with byte-order marks.
//
// Collation of Sort, Sorted and Find (fixed, independent of the process locale,
// so written files are reproducible): texts are compared code unit by code unit
// after mapping each UTF-16 code unit through Unicode simple case folding
// (QChar::toCaseFolded; "A"→"a", "Ä"→"ä"); a shorter text that is a prefix of the
// other comes first; texts equal under folding are ordered by plain code unit
// value ("A" before "a"). With CaseSensitive the plain code unit order is used.
// So "_" (U+005F) sorts before letters, digits before letters, "a=1" before "ab=1".

#include "core/CodePage.h"
#include "core/Streams.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace core {

/// What a sorted list does with a text already in it.
enum class TDuplicates
{
    Ignore, ///< the new text is not added; Add returns the existing index
    Accept,
    Error, ///< EListError "Duplicates not allowed"
};

/// The collation above: <0, 0, >0. Never 0 for texts that differ.
int CollateText(const QString& a, const QString& b);

class TStringList
{
public:
    TStringList() = default;
    explicit TStringList(const QStringList& lines);

    // ---- items ----
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    /// EArgumentOutOfRange outside 0..Count()-1.
    const QString& Strings(int index) const;
    const QString& operator[](int index) const { return Strings(index); }
    /// Replaces a text (EListError on a sorted list: use Delete and Add).
    void SetStrings(int index, const QString& s);
    /// Adds at the end, or at the sorted place when Sorted; returns the index
    /// (the existing one for an ignored duplicate).
    int Add(const QString& s);
    void AddStrings(const QStringList& lines);
    void AddStrings(const TStringList& other);
    /// Inserts at index 0..Count() (EListError on a sorted list).
    void Insert(int index, const QString& s);
    void Delete(int index);
    void Clear();
    void Exchange(int a, int b);
    /// First index of a text (CaseSensitive decides the comparison; binary search when
    /// Sorted), -1 when absent.
    int IndexOf(const QString& s) const;
    /// Sorted lists: true and the index when found, else false and the insert position.
    bool Find(const QString& s, int& index) const;
    const QStringList& List() const { return FItems; }
    QStringList ToStringList() const { return FItems; }
    void Assign(const QStringList& lines);

    // ---- name=value ----
    /// The separator between name and value (default "=").
    QChar NameValueSeparator() const { return FSeparator; }
    void SetNameValueSeparator(QChar c) { FSeparator = c; }
    /// The part before the first separator ("" for a line without one).
    QString Names(int index) const;
    /// The part after the first separator ("" for a line without one).
    QString ValueFromIndex(int index) const;
    /// Index of the first line whose name equals name (CaseSensitive decides), else -1.
    int IndexOfName(const QString& name) const;
    /// Value of the first line with that name, "" when none.
    QString Values(const QString& name) const;
    /// Sets the value of the named line (its name keeps the case it has); adds
    /// "name=value" when none; an empty value deletes the line.
    void SetValues(const QString& name, const QString& value);

    // ---- text ----
    /// Every line followed by CR LF.
    QString Text() const;
    /// Replaces the lines; splits at CR LF, CR and LF; a final break adds no empty line.
    void SetText(const QString& text);
    /// Lines joined by the delimiter, without quoting.
    QString DelimitedText(QChar delimiter = QLatin1Char(',')) const;

    // ---- options ----
    bool Sorted() const { return FSorted; }
    /// Turning it on sorts the list.
    void SetSorted(bool sorted);
    /// False by default: compare ignoring case (CollateText / AnsiSameText).
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool caseSensitive);
    /// Applies to sorted lists only (as Add's rule); unsorted lists accept everything.
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates d) { FDuplicates = d; }
    /// Sorts with the collation (stable for texts the collation finds equal).
    void Sort();
    /// Sorts with a comparator returning <0, 0, >0 (stable).
    void CustomSort(const std::function<int(const QString&, const QString&)>& compare);

    // ---- change notification ----
    /// Called after each change unless inside BeginUpdate/EndUpdate, then once at the end.
    std::function<void()> OnChange;
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    // ---- loading and saving ----
    /// Loads from the stream's position to its end: a UTF-8, UTF-16LE/BE or UTF-32LE/BE
    /// mark selects that encoding; without one codePage is used (0: the ANSI code page
    /// with its Windows-1252 safeguard).
    void LoadFromStream(TStream& stream, int codePage = 0);
    void LoadFromFile(const QString& path, int codePage = 0);
    /// Writes Text() encoded in codePage with its mark when writeBom (default: UTF-8
    /// with mark, CR LF after every line).
    void SaveToStream(TStream& stream, int codePage = 65001, bool writeBom = true) const;
    /// As SaveToStream into a temporary file in the same folder, then renamed over
    /// the target: a failed save leaves the old file as it was. EInOutError naming
    /// the path on failure.
    void SaveToFile(const QString& path, int codePage = 65001, bool writeBom = true) const;
    /// The code page found by the last load (the mark's, or the one applied).
    int LoadedCodePage() const { return FLoadedCodePage; }

private:
    int Compare(const QString& a, const QString& b) const;
    bool SameName(const QString& a, const QString& b) const;
    void Changed();

    QStringList FItems;
    QChar FSeparator = QLatin1Char('=');
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::Ignore;
    int FUpdateCount = 0;
    int FLoadedCodePage = 0;
};

/// Key folding of the case-insensitive dictionaries: full Unicode lower-casing.
QString FoldKey(const QString& key);

/// A text key hashed and compared as FoldKey folds it, without making the
/// folded copy for the common pure-ASCII keys (lookups are the configuration
/// files' hot path). Holds a shared copy of the text: constructing one is cheap.
struct FoldedKey
{
    QString Text;
};
bool operator==(const FoldedKey& a, const FoldedKey& b);
size_t qHash(const FoldedKey& key, size_t seed = 0);

/// A dictionary with text keys compared after FoldKey; every key keeps the letter
/// case it had when first added (later writes under another case change the value
/// only). Entries keep insertion order; Remove keeps the order of the rest.
/// Removed entries are only marked and dropped on the next Entries (so a run of
/// removals does not renumber the index each time): Entries of a const object
/// changes its storage and must not run beside another access. Layout() tells
/// whether a pointer from Find still holds.
template <typename T>
class CaseInsensitiveDictionary
{
public:
    struct Entry
    {
        QString Key;
        T Value;
    };

    int Count() const { return int(FEntries.size()) - FRemoved; }
    bool Contains(const QString& key) const { return FIndex.contains(FoldedKey{key}); }
    /// Pointer to the value or nullptr (valid until the next change).
    const T* Find(const QString& key) const
    {
        auto it = FIndex.constFind(FoldedKey{key});
        return it == FIndex.constEnd() ? nullptr : &FEntries[*it].Value;
    }
    T* Find(const QString& key)
    {
        auto it = FIndex.constFind(FoldedKey{key});
        return it == FIndex.constEnd() ? nullptr : &FEntries[*it].Value;
    }
    /// Changes whenever a pointer from Find may dangle or come to name another
    /// entry (an entry added or removed, the storage compacted or cleared). It
    /// compares only within one object: an assigned dictionary may repeat one.
    quint64 Layout() const { return FLayout; }
    std::optional<T> Value(const QString& key) const
    {
        const T* v = Find(key);
        return v ? std::optional<T>(*v) : std::nullopt;
    }
    /// Stored key of an entry (the case first added), or empty.
    QString StoredKey(const QString& key) const
    {
        auto it = FIndex.constFind(FoldedKey{key});
        return it == FIndex.constEnd() ? QString() : FEntries[*it].Key;
    }
    /// Sets or adds; returns true when the key was new.
    bool Set(const QString& key, T value)
    {
        auto it = FIndex.constFind(FoldedKey{key});
        if (it != FIndex.constEnd()) {
            FEntries[*it].Value = std::move(value);
            return false;
        }
        FIndex.insert(FoldedKey{key}, int(FEntries.size()));
        FEntries.push_back(Entry{key, std::move(value)});
        FLive.push_back(true);
        ++FLayout;
        return true;
    }
    /// Adds a new key; false (nothing changed) when it exists.
    bool Add(const QString& key, T value)
    {
        if (Contains(key))
            return false;
        Set(key, std::move(value));
        return true;
    }
    bool Remove(const QString& key)
    {
        auto it = FIndex.find(FoldedKey{key});
        if (it == FIndex.end())
            return false;
        const int removed = *it;
        FIndex.erase(it);
        FEntries[size_t(removed)] = Entry{};
        FLive[size_t(removed)] = false;
        ++FRemoved;
        ++FLayout;
        return true;
    }
    void Clear()
    {
        FIndex.clear();
        FEntries.clear();
        FLive.clear();
        FRemoved = 0;
        ++FLayout;
    }
    const std::vector<Entry>& Entries() const
    {
        Compact();
        return FEntries;
    }

private:
    void Compact() const
    {
        if (FRemoved == 0)
            return;
        std::vector<int> moved(FEntries.size(), -1);
        size_t kept = 0;
        for (size_t i = 0; i < FEntries.size(); ++i) {
            if (!FLive[i])
                continue;
            moved[i] = int(kept);
            if (kept != i)
                FEntries[kept] = std::move(FEntries[i]);
            ++kept;
        }
        FEntries.resize(kept);
        FLive.assign(kept, true);
        for (auto& index : FIndex)
            index = moved[size_t(index)];
        FRemoved = 0;
        ++FLayout;
    }

    mutable QHash<FoldedKey, int> FIndex;
    mutable std::vector<Entry> FEntries;
    mutable std::vector<bool> FLive;
    mutable int FRemoved = 0;
    mutable quint64 FLayout = 0;
};

} // namespace core
