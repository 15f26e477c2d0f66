// The INI reader of config.ini and the parsed settings.
//
// The reading rules are those of Python's configparser.ConfigParser with
// interpolation off and strict checking, reading the file as UTF-8 with
// universal line ends; the core is handed the same settings as a
// ConfigParser, so a file reads the same on both sides. "%" has no meaning.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settings/config.h"
#include "settings/minusculas.h"
#include "texto.h"
#include "utf8.h"

namespace agente {

namespace {

// --- UTF-8 and characters -------------------------------------------------

std::u32string_view aparar_fim(std::u32string_view s) {
    while (!s.empty() && utf8::espaco(s.back())) s.remove_suffix(1);
    return s;
}

std::u32string_view aparar(std::u32string_view s) {
    while (!s.empty() && utf8::espaco(s.front())) s.remove_prefix(1);
    return aparar_fim(s);
}

// Key names are held in lower case, both when read and when asked for.
std::string chave_normalizada(const std::string& chave) {
    size_t erro = 0;
    auto texto = utf8::decodificar(chave, erro);
    if (!texto) return minusculas_ascii(chave);
    return utf8::codificar(minusculas_unicode(*texto));
}

// Lines as a text-mode read gives them: "\r\n", "\r" and "\n" each end one.
std::vector<std::u32string_view> linhas(std::u32string_view texto) {
    std::vector<std::u32string_view> r;
    size_t inicio = 0;
    for (size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] != U'\n' && texto[i] != U'\r') continue;
        r.push_back(texto.substr(inicio, i - inicio));
        if (texto[i] == U'\r' && i + 1 < texto.size() && texto[i + 1] == U'\n') ++i;
        inicio = i + 1;
    }
    if (inicio < texto.size()) r.push_back(texto.substr(inicio));
    return r;
}

// --- Parsing ---------------------------------------------------------------------

constexpr const char* SECAO_PADRAO = "DEFAULT";

struct SecaoLida {
    std::u32string nome;
    std::vector<std::pair<std::u32string, std::vector<std::u32string>>> chaves;
};

Falha falha_na_linha(size_t numero, const std::string& motivo) {
    return Falha{Etapa::Config, "linha " + std::to_string(numero) + ": " + motivo};
}

std::string juntar(const std::vector<std::u32string>& partes) {
    std::u32string v;
    for (size_t i = 0; i < partes.size(); ++i) {
        if (i > 0) v += U'\n';
        v += partes[i];
    }
    return utf8::codificar(aparar_fim(v));
}

}  // namespace

Resultado<Configuracao> ler_ini(std::string_view bytes) {
    size_t erro_em = 0;
    auto decodificado = utf8::decodificar(bytes, erro_em);
    if (!decodificado) {
        return Falha{Etapa::Config, "o texto não é UTF-8 válido no byte " + std::to_string(erro_em + 1)};
    }
    const std::u32string& texto = *decodificado;

    SecaoLida padrao{U"DEFAULT", {}};
    std::deque<SecaoLida> secoes;  // stable addresses while it grows
    std::set<std::u32string> secoes_vistas;
    std::set<std::pair<std::u32string, std::u32string>> chaves_vistas;

    SecaoLida* atual = nullptr;
    std::u32string nome_secao;
    // The value that continuation lines extend; none right after a header.
    std::vector<std::u32string>* valor_aberto = nullptr;
    size_t nivel = 0;  // indentation of the last header or key line

    auto lista = linhas(texto);
    for (size_t n = 0; n < lista.size(); ++n) {
        const size_t numero = n + 1;
        const std::u32string_view linha = lista[n];
        const std::u32string_view conteudo = aparar(linha);

        const bool comentario = !conteudo.empty() && (conteudo.front() == U'#' || conteudo.front() == U';');
        if (comentario) continue;
        if (conteudo.empty()) {
            // A blank line belongs to a value that goes on below it.
            if (valor_aberto) valor_aberto->emplace_back();
            continue;
        }

        const size_t recuo = static_cast<size_t>(
            std::find_if(linha.begin(), linha.end(), [](char32_t c) { return !utf8::espaco(c); }) - linha.begin());
        if (valor_aberto && recuo > nivel) {
            valor_aberto->emplace_back(conteudo);
            continue;
        }
        nivel = recuo;

        // A header: "[" first, and the last "]" at least one character later;
        // anything after that "]" is ignored.
        const size_t fecha = conteudo.rfind(U']');
        if (conteudo.front() == U'[' && fecha != std::u32string_view::npos && fecha >= 2) {
            nome_secao = std::u32string(conteudo.substr(1, fecha - 1));
            valor_aberto = nullptr;
            if (nome_secao == U"DEFAULT") {
                atual = &padrao;
                continue;
            }
            if (!secoes_vistas.insert(nome_secao).second) {
                return falha_na_linha(numero, "a seção [" + utf8::codificar(nome_secao) + "] aparece duas vezes");
            }
            secoes.push_back(SecaoLida{nome_secao, {}});
            atual = &secoes.back();
            continue;
        }

        if (!atual) return falha_na_linha(numero, "texto antes do primeiro cabeçalho de seção");

        const size_t separador = conteudo.find_first_of(U"=:");
        if (separador == std::u32string_view::npos) {
            return falha_na_linha(numero, "a linha não é seção, chave com \"=\" ou \":\", nem comentário");
        }
        std::u32string chave = minusculas_unicode(aparar_fim(conteudo.substr(0, separador)));
        if (chave.empty()) return falha_na_linha(numero, "chave sem nome");
        if (!chaves_vistas.insert({nome_secao, chave}).second) {
            return falha_na_linha(numero, "a chave \"" + utf8::codificar(chave) + "\" aparece duas vezes na seção [" +
                                              utf8::codificar(nome_secao) + "]");
        }
        atual->chaves.push_back({chave, {std::u32string(aparar(conteudo.substr(separador + 1)))}});
        valor_aberto = &atual->chaves.back().second;
    }

    // The result definir() would give key by key, in time linear in the
    // file: the sections are distinct already, and each key's normal form
    // is found through an index instead of among the keys before it.
    auto montar = [](const SecaoLida& lida) {
        Configuracao::Chaves chaves;
        std::unordered_map<std::string, size_t> posicao;
        for (const auto& [chave, partes] : lida.chaves) {
            std::string k = chave_normalizada(utf8::codificar(chave));
            std::string v = juntar(partes);
            auto [onde, nova] = posicao.try_emplace(k, chaves.size());
            if (nova) {
                chaves.emplace_back(std::move(k), std::move(v));
            } else {
                chaves[onde->second].second = std::move(v);
            }
        }
        return chaves;
    };
    Configuracao cfg;
    cfg.m_padrao = montar(padrao);
    cfg.m_secoes.reserve(secoes.size());
    for (const auto& secao : secoes) cfg.m_secoes.emplace_back(utf8::codificar(secao.nome), montar(secao));
    return cfg;
}

// --- Configuracao ------------------------------------------------------------------

namespace {

template <class Lista>
auto procurar(Lista& lista, const std::string& nome) {
    return std::find_if(lista.begin(), lista.end(), [&](const auto& par) { return par.first == nome; });
}

}  // namespace

bool Configuracao::tem_secao(const std::string& secao) const { return procurar(m_secoes, secao) != m_secoes.end(); }

std::optional<std::string> Configuracao::valor(const std::string& secao, const std::string& chave) const {
    const std::string k = chave_normalizada(chave);
    if (secao != SECAO_PADRAO) {
        auto s = procurar(m_secoes, secao);
        if (s == m_secoes.end()) return std::nullopt;
        auto c = procurar(s->second, k);
        if (c != s->second.end()) return c->second;
    }
    auto p = procurar(m_padrao, k);
    if (p != m_padrao.end()) return p->second;
    return std::nullopt;
}

Resultado<long> Configuracao::inteiro(const std::string& secao, const std::string& chave, long padrao) const {
    auto v = valor(secao, chave);
    if (!v) return padrao;
    auto falha = [&](const char* porque) {
        return Falha{Etapa::Config, chave_normalizada(chave) + " " + porque + ": '" + *v + "'"};
    };
    // Decimal digits only: no "1_000", no digits of other scripts.
    size_t erro = 0;
    auto largo = utf8::decodificar(*v, erro);
    if (!largo) return falha("não é um número inteiro");
    const std::string numero = utf8::codificar(aparar(*largo));
    std::string_view digitos = numero;
    if (!digitos.empty() && (digitos.front() == '+' || digitos.front() == '-')) digitos.remove_prefix(1);
    if (digitos.empty() || !std::all_of(digitos.begin(), digitos.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return falha("não é um número inteiro");
    }
    errno = 0;
    long r = std::strtol(numero.c_str(), nullptr, 10);
    if (errno == ERANGE) return falha("é um número grande demais");
    return r;
}

void Configuracao::definir_secao(const std::string& secao) {
    if (secao == SECAO_PADRAO) return;
    if (procurar(m_secoes, secao) == m_secoes.end()) m_secoes.push_back({secao, {}});
}

void Configuracao::definir(const std::string& secao, const std::string& chave, const std::string& valor) {
    Chaves* chaves = &m_padrao;
    if (secao != SECAO_PADRAO) {
        definir_secao(secao);
        chaves = &procurar(m_secoes, secao)->second;
    }
    const std::string k = chave_normalizada(chave);
    auto c = procurar(*chaves, k);
    if (c != chaves->end()) {
        c->second = valor;
    } else {
        chaves->push_back({k, valor});
    }
}

}  // namespace agente
