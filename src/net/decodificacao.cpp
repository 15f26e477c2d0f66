// Response bodies as UTF-8 text: the charset of the Content-Type, or its
// default, with U+FFFD for every byte sequence that does not decode (the
// way Python's errors="replace" does it).

#include <algorithm>
#include <cerrno>
#include <optional>

#include "net/http.h"
#include "platform/plataforma.h"
#include "texto.h"
#include "utf8.h"

namespace agente::net {

namespace {

struct TipoDeConteudo {
    std::string tipo;                    // "text/plain", lower case
    std::optional<std::string> charset;  // as given, quotes removed
};

TipoDeConteudo analisar(const std::string& content_type) {
    TipoDeConteudo r;
    size_t inicio = 0;
    bool primeiro = true;
    while (inicio <= content_type.size()) {
        size_t fim = content_type.find(';', inicio);
        if (fim == std::string::npos) fim = content_type.size();
        std::string item = aparar_ascii(content_type.substr(inicio, fim - inicio), " \t");
        if (primeiro) {
            r.tipo = minusculas_ascii(item);
            primeiro = false;
        } else if (auto igual = item.find('='); igual != std::string::npos) {
            if (minusculas_ascii(aparar_ascii(item.substr(0, igual), " \t")) == "charset" && !r.charset)
                r.charset = aparar_ascii(item.substr(igual + 1), " \t\"'");
        }
        inicio = fim + 1;
    }
    return r;
}

std::string de_latin1(const std::string& bytes) {
    std::string saida;
    saida.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            saida += static_cast<char>(c);
        } else {
            saida += static_cast<char>(0xC0 | (c >> 6));
            saida += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return saida;
}

bool e_utf8(const std::string& nome) { return nome == "utf-8" || nome == "utf8" || nome == "utf_8" || nome == "u8"; }

bool e_latin1(const std::string& nome) {
    return nome == "iso-8859-1" || nome == "iso8859-1" || nome == "iso_8859-1" || nome == "latin-1" ||
           nome == "iso_8859_1" || nome == "latin1" || nome == "latin_1" || nome == "l1" || nome == "8859";
}

}  // namespace

std::string decodificar(const std::string& bytes, const std::string& content_type) {
    TipoDeConteudo tipo = analisar(content_type);
    if (!tipo.charset) {
        if (tipo.tipo.rfind("text/", 0) == 0) return de_latin1(bytes);
        return utf8::com_substituicao(bytes);  // application/json, other types and no Content-Type
    }
    std::string nome = minusculas_ascii(*tipo.charset);
    if (e_utf8(nome)) return utf8::com_substituicao(bytes);
    if (e_latin1(nome)) return de_latin1(bytes);
    // No iconv-style "//" options. The converter's output is checked once more: it reads
    // some names loosely (glibc drops stray bytes from "utf-8\"\xff") and its UTF-8 reader
    // lets code points past U+10FFFF through.
    if (!nome.empty() && nome.find('/') == std::string::npos)
        if (auto texto = plataforma::converter_para_utf8(bytes, nome)) return utf8::com_substituicao(*texto);
    return utf8::com_substituicao(bytes);  // an unknown charset
}

}  // namespace agente::net
