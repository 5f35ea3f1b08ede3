/*
 * Fetches a URL or local file into a TGIS_HttpResponse, unpacking gzip, zlib or zip bodies, and
 * keeps the pack-wide proxy settings and body-size limit. HttpFetch works out one byte limit, then
 * either reads a local file or runs one blocking curl request whose body pieces are gathered in
 * memory. Once the transfer has ended, the curl outcome is mapped onto the Status codes, the body
 * goes through GisUnpackBody, and Deliver hands it to the caller's stream or a new memory stream.
 * Proxy settings sit behind a mutex and the limit in an atomic, so any thread may read or set
 * them.
 */
#include "gis/GisWebUtils.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/Text.h"
#include "gis/GisSettings.h"
#include "http/CurlRequest.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSysInfo>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <mutex>
#include <zlib.h>

namespace {

// Used only when neither SetMaxBodySize nor the global setting gives a positive value.
constexpr qint64 DefaultMaxBody = qint64(512) * 1024 * 1024;

// Guards gProxy; readers get a copy, so the lock is held only while copying.
std::mutex gProxyLock;
TGIS_ProxySettings gProxy;
// -1 means not set, so MaxBodySize falls back to the setting or the default.
std::atomic<qint64> gMaxBody{-1};

// The EFBIG code marks a size overflow; HttpFetch reads it to tell TooLarge apart from damaged
// data.
[[noreturn]] void UnpackError(const char* what, int code = 0)
{
    throw core::EInOutError(QStringLiteral("Cannot unpack the answer: %1").arg(QLatin1String(what)),
                            code);
}

// Inflates zlib (windowBits 15) or gzip (31) data; gzip members may follow one another.
QByteArray Inflate(const QByteArray& in, int windowBits, qint64 limit)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, windowBits) != Z_OK)
        UnpackError("inflate");
    QByteArray out;
    char buffer[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            UnpackError(rc == Z_BUF_ERROR ? "truncated data" : "damaged data");
        }
        qint64 produced = qint64(sizeof buffer - zs.avail_out);
        // Checked before appending, so out never grows past limit; a limit of 100 with 60 bytes
        // held and 50 produced throws at once.
        if (qint64(out.size()) + produced > limit) {
            inflateEnd(&zs);
            UnpackError("the content is larger than allowed", EFBIG);
        }
        out.append(buffer, qsizetype(produced));
        // At the end of a stream, only a following gzip header restarts decoding; any other
        // trailing bytes are left unread.
        if (rc == Z_STREAM_END) {
            // Another gzip member may follow.
            if (windowBits > 15 && zs.avail_in >= 2 && zs.next_in[0] == 0x1F &&
                zs.next_in[1] == 0x8B) {
                inflateReset(&zs);
                continue;
            }
            break;
        }
        // No input left and nothing produced means the stream ended before its end marker, which
        // would otherwise loop for ever.
        if (zs.avail_in == 0 && produced == 0) {
            inflateEnd(&zs);
            UnpackError("truncated data");
        }
    }
    inflateEnd(&zs);
    return out;
}

// minizip reads the archive from memory through these callbacks.
struct MemFile
{
    // Not owned. Pos stays between 0 and the data size because ZSeek refuses other targets and
    // ZRead stops at the end.
    const QByteArray* Data;
    qint64 Pos = 0;
};

// Returns the opaque pointer, which Unzip sets to its MemFile, so each later callback receives
// that MemFile as its stream; name and mode are ignored.
voidpf ZOpen(voidpf opaque, const void*, int)
{
    return opaque;
}
// Copies the smaller of the request and what remains: with 10 bytes left and 64 KiB asked it
// returns 10, then 0 on the next call.
uLong ZRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* f = static_cast<MemFile*>(stream);
    qint64 left = f->Data->size() - f->Pos;
    qint64 n = qMin<qint64>(left, qint64(size));
    if (n <= 0)
        return 0;
    std::memcpy(buf, f->Data->constData() + f->Pos, size_t(n));
    f->Pos += n;
    return uLong(n);
}
// The archive is only read; a write reports 0 bytes.
uLong ZWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}
ZPOS64_T ZTell(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<MemFile*>(stream)->Pos);
}
long ZSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<MemFile*>(stream);
    qint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = f->Pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = f->Data->size();
        break;
    default:
        base = 0;
    }
    // A target below 0 or past the end fails with -1 and leaves Pos unchanged.
    qint64 p = base + qint64(offset);
    if (p < 0 || p > f->Data->size())
        return -1;
    f->Pos = p;
    return 0;
}
int ZClose(voidpf, voidpf)
{
    return 0;
}
int ZError(voidpf, voidpf)
{
    return 0;
}

QByteArray Unzip(const QByteArray& in, qint64 limit)
{
    // Lives on the stack for the whole of Unzip, since every callback reads through it.
    MemFile file{&in, 0};
    zlib_filefunc64_def funcs;
    std::memset(&funcs, 0, sizeof funcs);
    funcs.zopen64_file = ZOpen;
    funcs.zread_file = ZRead;
    funcs.zwrite_file = ZWrite;
    funcs.ztell64_file = ZTell;
    funcs.zseek64_file = ZSeek;
    funcs.zclose_file = ZClose;
    funcs.zerror_file = ZError;
    funcs.opaque = &file;
    unzFile zf = unzOpen2_64("memory", &funcs);
    if (!zf)
        UnpackError("damaged zip archive");
    // Closes the archive on every return and every throw below.
    struct Closer
    {
        unzFile F;
        ~Closer() { unzClose(F); }
    } closer{zf};

    // Only the first entry is read; any later entries are ignored.
    if (unzGoToFirstFile(zf) != UNZ_OK)
        UnpackError("empty zip archive");
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        UnpackError("damaged zip archive");
    // Rejects early by the size the entry states, before any decoding.
    if (qint64(info.uncompressed_size) > limit)
        UnpackError("the content is larger than allowed", EFBIG);
    if (unzOpenCurrentFile(zf) != UNZ_OK)
        UnpackError("damaged zip archive");
    QByteArray out;
    char buffer[65536];
    for (;;) {
        int n = unzReadCurrentFile(zf, buffer, sizeof buffer);
        if (n < 0) {
            unzCloseCurrentFile(zf);
            UnpackError("damaged zip archive");
        }
        if (n == 0)
            break;
        // The stated size may lie: count what really comes out.
        if (qint64(out.size()) + n > limit) {
            unzCloseCurrentFile(zf);
            UnpackError("the content is larger than allowed", EFBIG);
        }
        out.append(buffer, n);
    }
    // The close reports a CRC mismatch once the whole entry has been read.
    if (unzCloseCurrentFile(zf) != UNZ_OK)
        UnpackError("damaged zip archive (CRC)");
    return out;
}

// Returns the trimmed value of the first line whose name matches without regard to case; lines
// without a name before the colon are skipped. For "content-type: text/xml" and "Content-Type" it
// gives "text/xml".
QString HeaderValue(const QStringList& lines, const QString& name)
{
    for (const QString& l : lines) {
        int colon = l.indexOf(QLatin1Char(':'));
        if (colon > 0 && l.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return l.mid(colon + 1).trimmed();
    }
    return QString();
}

void Deliver(TGIS_HttpResponse& r, QByteArray body, core::TStream* target)
{
    // Taken before the move below, so it holds the delivered size either way.
    r.ContentLength = body.size();
    if (target) {
        target->WriteBytes(body);
    } else {
        r.Stream = std::make_unique<core::TMemoryStream>(std::move(body));
    }
}

TGIS_HttpResponse FetchFile(const QString& path, core::TStream* target, qint64 limit)
{
    TGIS_HttpResponse r;
    // A missing file answers 404 with an empty body, as a server would.
    if (!core::SafeFileExists(path)) {
        r.Status = 404;
        Deliver(r, QByteArray(), target);
        return r;
    }
    QFileInfo fi(path);
    // Checked before reading, so an oversized file is never loaded.
    if (fi.size() > limit) {
        r.Status = 1;
        r.TooLarge = true;
        Deliver(r, QByteArray(), target);
        return r;
    }
    QByteArray data;
    try {
        data = core::ReadFileBytes(path);
    } catch (const core::Exception&) {
        r.Status = 1;
        Deliver(r, QByteArray(), target);
        return r;
    }
    r.Status = 200;
    // The type is guessed from both the name and the content.
    r.ContentType = QMimeDatabase().mimeTypeForFileNameAndData(path, data).name();
    Deliver(r, std::move(data), target);
    return r;
}

QByteArray Utf8(const QString& s)
{
    return s.toUtf8();
}

// The pack's proxy settings as the curl layer takes them.
http::CurlProxy ProxyOf(const TGIS_ProxySettings& _proxy)
{
    http::CurlProxy p;
    p.Server = Utf8(core::Trim(_proxy.Server));
    // An empty server leaves every other proxy field at its default.
    if (p.Server.isEmpty())
        return p;
    p.Port = _proxy.Port;
    if (!_proxy.User.isEmpty()) {
        p.User = Utf8(_proxy.Domain.isEmpty() ? _proxy.User
                                              : _proxy.Domain + QLatin1Char('\\') + _proxy.User);
        p.Password = Utf8(_proxy.Password);
    }
    QStringList bypass = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("::1")};
    bypass += _proxy.Bypass;
    p.NoProxy = Utf8(bypass.join(QLatin1Char(',')));
    return p;
}

// Content type, header lines and expiry of the answer's head.
void ReadHead(TGIS_HttpResponse& _r, const http::CurlHead& _head)
{
    _r.ContentType = QString::fromLatin1(_head.ContentType);
    QStringList lines;
    for (const QByteArray& line : _head.Lines)
        lines.append(QString::fromLatin1(line));
    // Lines are decoded as Latin-1, since header bytes carry no declared encoding.
    _r.Headers = lines.join(QStringLiteral("\r\n"));
    QString expires = HeaderValue(lines, QStringLiteral("Expires"));
    if (expires.isEmpty())
        return;
    // HTTP dates name the zone "GMT", which the RFC 2822 reader wants as an offset.
    if (expires.endsWith(QLatin1String(" GMT")) || expires.endsWith(QLatin1String(" UTC")))
        expires = expires.left(expires.size() - 4) + QStringLiteral(" +0000");
    // Stays invalid when the date does not parse.
    _r.ContentExpires = QDateTime::fromString(expires, Qt::RFC2822Date);
}

} // namespace

// Chooses the format by the leading bytes; 15 + 16 makes zlib expect a gzip header.
QByteArray GisUnpackBody(const QByteArray& _data, qint64 _limit)
{
    const auto b = [&](int i) { return quint8(_data.at(i)); };
    if (_data.size() >= 2 && b(0) == 0x1F && b(1) == 0x8B)
        return Inflate(_data, 15 + 16, _limit);
    if (_data.size() >= 2 && b(0) == 0x78 &&
        (b(1) == 0x01 || b(1) == 0x5E || b(1) == 0x9C || b(1) == 0xDA))
        return Inflate(_data, 15, _limit);
    if (_data.size() >= 4 && b(0) == 0x50 && b(1) == 0x4B && b(2) == 0x03 && b(3) == 0x04)
        return Unzip(_data, _limit);
    // Unpacked data meets the same limit as unpacked content.
    if (_data.size() > _limit)
        UnpackError("the content is larger than allowed", EFBIG);
    return _data;
}

TGIS_ProxySettings TGIS_WebUtils::ProxySettings()
{
    std::lock_guard<std::mutex> guard(gProxyLock);
    return gProxy;
}

void TGIS_WebUtils::SetProxySettings(const TGIS_ProxySettings& _settings)
{
    std::lock_guard<std::mutex> guard(gProxyLock);
    gProxy = _settings;
}

// A positive value from SetMaxBodySize wins, then a positive setting, then the default.
qint64 TGIS_WebUtils::MaxBodySize()
{
    qint64 v = gMaxBody.load();
    if (v > 0)
        return v;
    qint64 fromSetting = 0;
    if (core::TryStrToInt64(
            core::Trim(ReadGlobalSetting(QStringLiteral("TGIS_WebUtils.MaxBodySize"))),
            fromSetting) &&
        fromSetting > 0)
        return fromSetting;
    return DefaultMaxBody;
}

void TGIS_WebUtils::SetMaxBodySize(qint64 _bytes)
{
    // Zero or a negative value clears the explicit limit again.
    gMaxBody.store(_bytes > 0 ? _bytes : -1);
}

TGIS_HttpResponse TGIS_WebUtils::HttpFetch(const QString& _url, core::TStream* _strm,
                                           const TGIS_HttpBusyEvent& _onBusy, bool _cache,
                                           int _timeout, const QString& _agent,
                                           const QString& _referer, const QString& _user,
                                           const QString& _pass, qint64 _maxBytes)
{
    TGIS_HttpResponse r;
    const QString url = core::Trim(_url);
    // Returns with Status 0 and no Stream; nothing is delivered.
    if (url.isEmpty())
        return r;
    // The smaller limit wins: _maxBytes 1000 with MaxBodySize 512 MiB gives 1000.
    const qint64 limit = _maxBytes > 0 ? qMin(_maxBytes, MaxBodySize()) : MaxBodySize();
    if (!url.contains(QLatin1String("://")))
        return FetchFile(url, _strm, limit);

    http::CurlOptions options;
    options.Url = Utf8(url);
    options.Protocols = "http,https,ftp,ftps";
    options.FollowRedirects = true;
    // Content-Encoding answers are decoded by the client; the size limit still
    // applies since the body pieces are decoded bytes.
    options.DecodeContent = true;
    options.Timeout = _timeout;
    options.ConnectTimeout = _timeout;
    options.UserAgent = Utf8(_agent);
    options.Referer = Utf8(_referer);
    options.MaxBytes = limit;
    if (!_user.isEmpty() || !_pass.isEmpty()) {
        options.BasicAuthentication = true;
        options.User = Utf8(_user);
        options.Password = Utf8(_pass);
    }
    // A copy taken under the lock, so a concurrent change does not affect this request.
    options.Proxy = ProxyOf(ProxySettings());
    if (!_cache)
        options.Headers = {"Cache-Control: no-cache", "Pragma: no-cache"};

    http::CurlRequest request(std::move(options));
    QByteArray body;
    bool overflow = false;
    // Refusing a piece stops the transfer; overflow tells that stop apart from one asked by the
    // busy callback.
    request.OnBody = [&](const QByteArray& _piece) {
        if (qint64(body.size()) + qint64(_piece.size()) > limit) {
            overflow = true;
            return false;
        }
        body += _piece;
        return true;
    };
    if (_onBusy) {
        // The callback's abort flag becomes the false return that stops the transfer.
        request.OnProgress = [&](qint64 _received, qint64 _expected) {
            bool abort = false;
            _onBusy(_received, _expected, abort);
            return !abort;
        };
    }
    const http::CurlResult result = request.Perform();
    // Read for every outcome, so headers and expiry are filled even on failure.
    ReadHead(r, result.Head);
    const int code = result.Head.Status;

    switch (result.Outcome) {
    case http::CurlOutcome::Done:
        // A finished transfer without a status code counts as status 1.
        r.Status = code > 0 ? code : 1;
        // An FTP transfer that completed answers with its reply code (226).
        if (url.startsWith(QLatin1String("ftp"), Qt::CaseInsensitive) && code >= 200 && code < 300)
            r.Status = 200;
        try {
            body = GisUnpackBody(body, limit);
        } catch (const core::Exception& e) {
            r.Status = 1;
            // Only an EInOutError with code EFBIG sets TooLarge; other unpack failures are plain
            // status 1.
            const auto* io = dynamic_cast<const core::EInOutError*>(&e);
            r.TooLarge = io && io->ErrorCode() == EFBIG;
            body.clear();
        }
        break;
    case http::CurlOutcome::Partial:
        // The shorter body is kept and delivered.
        r.Status = 3;
        break;
    case http::CurlOutcome::BadEncoding:
    case http::CurlOutcome::TooLarge:
        r.Status = 1;
        r.TooLarge = result.Outcome == http::CurlOutcome::TooLarge;
        body.clear();
        break;
    case http::CurlOutcome::Stopped:
        if (overflow) {
            r.Status = 1;
            r.TooLarge = true;
            body.clear();
        } else {
            r.Status = 2; // the busy callback asked to stop
            r.Stopped = true;
        }
        break;
    case http::CurlOutcome::TimedOut:
    case http::CurlOutcome::Failed:
        // Refused connection, unknown host, time-out, TLS failure: errors of the
        // client itself.
        r.Status = 2;
        break;
    }
    // Runs for every outcome, so a caller that passed no stream always gets one, empty after a
    // failure.
    Deliver(r, std::move(body), _strm);
    return r;
}

QString GisUserAgent(const QString& _product)
{
    // The kernel name gets a capital first letter; the version yields the digits before and after
    // its first dot, or 0 and 0 when it does not start that way.
    QString os = QSysInfo::kernelType();
    if (!os.isEmpty())
        os[0] = os[0].toUpper();
    static const QRegularExpression versionRe(QStringLiteral("^(\\d+)\\.(\\d+)"));
    int major = 0, minor = 0;
    if (auto m = versionRe.match(QSysInfo::kernelVersion()); m.hasMatch()) {
        major = m.captured(1).toInt();
        minor = m.captured(2).toInt();
    }
    return QStringLiteral("Mozilla/4.0+(%1+%2.%3;+%4;+%5)")
        .arg(os)
        .arg(major)
        .arg(minor)
        .arg(QSysInfo::currentCpuArchitecture(), _product);
}
