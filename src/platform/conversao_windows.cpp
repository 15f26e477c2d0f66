// Charset conversion through the Windows code pages.

#include "platform/plataforma.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "utf8.h"

namespace agente::plataforma {

namespace {

// This page is never passed to Windows: the converter below handles its bytes itself.
constexpr UINT PAGINA_ASCII = 20127;

struct Pagina {
    std::string_view nome;  // lower case, without '-', '_', ' ' or '.'
    UINT pagina;
};

// The charset names servers send, as Python's codecs know them.
constexpr Pagina PAGINAS[] = {
    {"ascii", PAGINA_ASCII}, {"usascii", PAGINA_ASCII},
    {"646", PAGINA_ASCII},   {"windows1250", 1250},
    {"windows1251", 1251},   {"windows1252", 1252},
    {"windows1253", 1253},   {"windows1254", 1254},
    {"windows1255", 1255},   {"windows1256", 1256},
    {"windows1257", 1257},   {"windows1258", 1258},
    {"cp1250", 1250},        {"cp1251", 1251},
    {"cp1252", 1252},        {"cp1253", 1253},
    {"cp1254", 1254},        {"cp1255", 1255},
    {"cp1256", 1256},        {"cp1257", 1257},
    {"cp1258", 1258},        {"iso88592", 28592},
    {"iso88593", 28593},     {"iso88594", 28594},
    {"iso88595", 28595},     {"iso88596", 28596},
    {"iso88597", 28597},     {"iso88598", 28598},
    {"iso88599", 28599},     {"iso885913", 28603},
    {"iso885915", 28605},    {"latin9", 28605},
    {"koi8r", 20866},        {"koi8u", 21866},
    {"cp437", 437},          {"cp850", 850},
    {"cp852", 852},          {"cp866", 866},
    {"shiftjis", 932},       {"sjis", 932},
    {"cp932", 932},          {"mskanji", 932},
    {"eucjp", 20932},        {"gbk", 936},
    {"cp936", 936},          {"gb2312", 936},
    {"gb18030", 54936},      {"big5", 950},
    {"cp950", 950},          {"euckr", 949},
    {"cp949", 949},          {"macroman", 10000},
};

// Drops the separators and compares the rest exactly, so the caller must pass lower case:
// "iso-8859-2" becomes "iso88592" and gives 28592. A name outside the table, such as "utf-8",
// gives nothing.
std::optional<UINT> pagina_de(const std::string& charset) {
    std::string nome;
    for (char c : charset)
        if (c != '-' && c != '_' && c != ' ' && c != '.') nome += c;
    auto achada = std::find_if(std::begin(PAGINAS), std::end(PAGINAS), [&](const Pagina& p) { return p.nome == nome; });
    if (achada == std::end(PAGINAS)) return std::nullopt;
    return achada->pagina;
}

// UTF-8 of `n` UTF-16 units.
std::string em_utf8(const wchar_t* texto, int n) {
    // WideCharToMultiByte treats a length of zero as an error.
    if (n == 0) return {};
    int tamanho = WideCharToMultiByte(CP_UTF8, 0, texto, n, nullptr, 0, nullptr, nullptr);
    std::string saida(static_cast<size_t>(tamanho), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texto, n, saida.data(), tamanho, nullptr, nullptr);
    return saida;
}

// The characters of `n` bytes, or nothing when they do not decode whole.
std::optional<std::string> decodificar_inteiro(UINT pagina, const char* bytes, int n) {
    // The flag makes Windows fail on an invalid sequence instead of replacing it, and that failure
    // is how the caller learns that `n` bytes do not form whole characters. Zero bytes fail as
    // well.
    int unidades = MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, bytes, n, nullptr, 0);
    if (unidades <= 0) return std::nullopt;
    std::wstring largo(static_cast<size_t>(unidades), L'\0');
    MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, bytes, n, largo.data(), unidades);
    return em_utf8(largo.data(), unidades);
}

}  // namespace

// Takes the simplest route that works: ASCII by hand, then the whole text in one go, and only when
// that fails piece by piece. An unknown charset gives nothing; bad bytes do not, since a
// substitute takes their place.
std::optional<std::string> converter_para_utf8(const std::string& bytes, const std::string& charset) {
    auto pagina = pagina_de(charset);
    if (!pagina) return std::nullopt;
    if (*pagina == PAGINA_ASCII) {
        std::string saida;
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80) {
                saida += c;
            } else {
                saida += utf8::SUBSTITUTO;
            }
        }
        return saida;
    }
    // Must come before the whole decode, which would report no bytes as a failure.
    if (bytes.empty()) return std::string();
    if (auto inteiro = decodificar_inteiro(*pagina, bytes.data(), static_cast<int>(bytes.size()))) return inteiro;
    // Character by character: the shortest sequence that decodes, or U+FFFD
    // for the byte that starts none.
    std::string saida;
    size_t i = 0;
    while (i < bytes.size()) {
        bool decodificado = false;
        // Four bytes is the longest character in these pages, reached by GB18030. For Shift_JIS
        // bytes 41 82 A0 82, the first decodes alone, 82 A0 as a pair, and the last 82, with
        // nothing after it, becomes a substitute.
        for (int n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
            if (auto parte = decodificar_inteiro(*pagina, bytes.data() + i, n)) {
                saida += *parte;
                i += static_cast<size_t>(n);
                decodificado = true;
                break;
            }
        }
        if (!decodificado) {
            saida += utf8::SUBSTITUTO;
            // Only one byte is skipped, so the next one may still start a valid character.
            ++i;
        }
    }
    return saida;
}

}  // namespace agente::plataforma
