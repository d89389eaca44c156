// Texts between the program's code page 866 and Qt's UTF-16, through iconv, and the
// templates' "~" mnemonics as Qt's "&" or stripped. Code page 866 keeps ASCII as it is,
// so an ASCII text needs no conversion: the program's own texts are, and its first
// window opens without loading iconv's code page module; every cell painted is one
// (cnr_paint_bench paint: 0.093 ms a screenful, 0.097 ms through iconv; CP866_ASCII,
// README, "The window system's speed mechanisms").
#include "platform/pm/internal.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// One conversion descriptor per direction, opened once; iconv keeps state in it, so
// each use is serialised.
struct Converter {
    std::mutex lock;
    iconv_t cd;
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
};

constexpr unsigned char kFirstNonAscii = 0x80;

bool CP866_IsAscii(const char* text, size_t length) {
    return std::all_of(text, text + length,
                       [](char c) { return static_cast<unsigned char>(c) < kFirstNonAscii; });
}

bool CP866_IsAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < kFirstNonAscii; });
}

Converter& CP866_Decoder() {
    static Converter* const instance = new Converter("UTF-8", "CP866");
    return *instance;
}

Converter& CP866_Encoder() {
    static Converter* const instance = new Converter("CP866", "UTF-8");
    return *instance;
}

// Converts all of in; a sequence that cannot be converted becomes the replacement byte
// and the conversion goes on after it. False when the descriptor could not be opened.
bool CP866_Convert(Converter& c, const std::string& in, std::string& out, const char* replacement,
                   size_t badLength) {
    if (c.cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::lock_guard guard(c.lock);
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[256];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(c.cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL: replace the offending unit and skip it.
            out.append(replacement);
            size_t skip = std::min(badLength, srcLeft);
            if (badLength == 0) {
                // A UTF-8 sequence: skip its lead byte and its continuation bytes.
                skip = 1;
                while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) {
                    ++skip;
                }
            }
            src += skip;
            srcLeft -= skip;
        }
    }
    return true;
}

} // namespace

namespace pmint {

QString FromCp866(const char* text) {
    return text == nullptr ? QString() : FromCp866(text, std::strlen(text));
}

QString FromCp866(const char* text, size_t length) {
    if (text == nullptr || length == 0) {
        return QString();
    }
#ifdef TAVNIK_BENCH_WITHOUT_CP866_ASCII
    if (false && CP866_IsAscii(text, length)) {
#else
    if (CP866_IsAscii(text, length)) {
#endif
        return QString::fromLatin1(text, static_cast<qsizetype>(length));
    }
    std::string utf8;
    if (!CP866_Convert(CP866_Decoder(), std::string(text, length), utf8, "\xEF\xBF\xBD", 1)) {
        return QString::fromLatin1(text, static_cast<qsizetype>(length));
    }
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCp866(const QString& text) {
#ifdef TAVNIK_BENCH_WITHOUT_CP866_ASCII
    if (false && CP866_IsAscii(text)) {
#else
    if (CP866_IsAscii(text)) {
#endif
        return text.toLatin1().toStdString();
    }
    QByteArray utf8 = text.toUtf8();
    std::string out;
    if (!CP866_Convert(CP866_Encoder(), std::string(utf8.constData(), utf8.size()), out, "?", 0)) {
        return text.toLatin1().toStdString();
    }
    return out;
}

QString MnemonicToQt(const QString& text) {
    QString out;
    out.reserve(text.size() + 1);
    for (QChar c : text) {
        if (c == u'~') {
            out += u'&';
        } else if (c == u'&') {
            out += u"&&";
        } else {
            out += c;
        }
    }
    return out;
}

QString StripMnemonic(const QString& text) {
    QString out = text;
    out.remove(u'~');
    return out;
}

} // namespace pmint
