#pragma once
// Failures as values: an operation gives either its value or a Falha that
// says at which step it failed and, in one readable line, what happened.
// A Falha's text never holds the token.

#include <string>
#include <utility>
#include <variant>

namespace agente {

enum class Etapa {
    Config,
    Rede,
    Tls,
    Http,
    Assinatura,
    Cache,
    Python,
    Sistema,
};

// The one way a failure is made. Its text may reach a log line or the
// status line, and may quote a file, a server or the system: a line break in
// it (CR LF, CR or LF) becomes one space.
struct Falha {
    Falha(Etapa e, std::string texto) : etapa(e), mensagem(em_uma_linha(std::move(texto))) {}

    Etapa etapa;
    std::string mensagem;  // UTF-8, one line

private:
    static std::string em_uma_linha(std::string texto) {
        std::string linha;
        linha.reserve(texto.size());
        for (size_t i = 0; i < texto.size(); ++i) {
            const char c = texto[i];
            if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
            linha += (c == '\r' || c == '\n') ? ' ' : c;
        }
        return linha;
    }
};

struct Nada {};

template <class T>
class Resultado {
public:
    Resultado(T valor) : m_estado(std::in_place_index<0>, std::move(valor)) {}
    Resultado(Falha falha) : m_estado(std::in_place_index<1>, std::move(falha)) {}

    bool ok() const { return m_estado.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& valor() & { return std::get<0>(m_estado); }
    const T& valor() const& { return std::get<0>(m_estado); }
    T&& valor() && { return std::get<0>(std::move(m_estado)); }
    const Falha& falha() const { return std::get<1>(m_estado); }

private:
    std::variant<T, Falha> m_estado;
};

using ResultadoVazio = Resultado<Nada>;

}  // namespace agente
