/*
 * Decodes Base64 text with a 256-entry lookup table that maps each byte to its 6-bit value, to
 * kSkip for codes 0 to 32, or to kBad for everything else, '=' included. A fast loop converts runs
 * of four valid characters at once. The slow path handles skipped characters, padding and a
 * trailing partial quantum. Any invalid input yields nullopt.
 */
#include "Base64Text.h"

#include <array>

namespace server {

namespace {

constexpr signed char kSkip = -2;
constexpr signed char kBad = -1;

constexpr std::array<signed char, 256> MakeTable()
{
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = kBad;
    for (int c = 0; c <= 32; ++c)
        t[c] = kSkip;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}

constexpr auto kTable = MakeTable();

} // namespace

std::optional<QByteArray> DecodeBase64Text(const QByteArray& text)
{
    // Room for every whole quantum plus three bytes for a trailing partial one; truncate sets the
    // exact length at the end.
    QByteArray bytes(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    auto* b = reinterpret_cast<unsigned char*>(bytes.data());
    const auto* p = reinterpret_cast<const unsigned char*>(text.constData());
    const auto* end = p + text.size();
    unsigned quantum = 0;
    int chars = 0; // alphabet characters in the current quantum
    int padding = 0;
    while (p < end) {
        // Whole quanta of four alphabet characters at once, the common case.
        if (chars == 0 && padding == 0) {
            while (end - p >= 4) {
                const signed char v0 = kTable[p[0]], v1 = kTable[p[1]], v2 = kTable[p[2]],
                                  v3 = kTable[p[3]];
                // A negative value in any of the four (whitespace, '=' or a bad byte) drops to the
                // character-by-character path below.
                if ((v0 | v1 | v2 | v3) < 0)
                    break;
                // For "TWFu" the values 19, 22, 5 and 46 pack to 5071214, whose three bytes are
                // 77, 97 and 110, "Man".
                const unsigned q = (unsigned(v0) << 18) | (unsigned(v1) << 12) |
                                   (unsigned(v2) << 6) | unsigned(v3);
                b[0] = static_cast<unsigned char>(q >> 16);
                b[1] = static_cast<unsigned char>(q >> 8);
                b[2] = static_cast<unsigned char>(q);
                b += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const unsigned char c = *p++;
        const signed char v = kTable[c];
        if (v == kSkip)
            continue;
        // '=' is tested before the kBad check because the table marks it bad. "TQ==" passes; "T="
        // fails with only one character, and a third '=' fails because chars + padding would reach
        // past 4.
        if (c == '=') {
            // Padding completes a quantum of 2 or 3 characters.
            if (chars < 2 || chars + padding >= 4)
                return std::nullopt;
            ++padding;
            continue;
        }
        if (v < 0 || padding > 0)
            return std::nullopt; // outside the alphabet, or data after padding
        quantum = (quantum << 6) | unsigned(v);
        if (++chars == 4) {
            b[0] = static_cast<unsigned char>(quantum >> 16);
            b[1] = static_cast<unsigned char>(quantum >> 8);
            b[2] = static_cast<unsigned char>(quantum);
            b += 3;
            chars = 0;
            quantum = 0;
        }
    }
    if (chars == 1 || (padding > 0 && chars + padding != 4))
        return std::nullopt;
    if (chars >= 2) {
        // Moves the 2 or 3 leftover values to the top of 24 bits, so two characters yield one byte
        // and three yield two.
        quantum <<= 6 * (4 - chars);
        *b++ = static_cast<unsigned char>(quantum >> 16);
        if (chars == 3)
            *b++ = static_cast<unsigned char>(quantum >> 8);
    }
    bytes.truncate(b - reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

} // namespace server
