/*
 * Sends one check-in request to the server and turns its answer, or the lack of one, into a
 * sentence for the user. A request is built with the token, sent, and its answer judged first by
 * HTTP status and then by the JSON body. Saving a token runs in a fixed order: trim, write
 * config.ini, announce, check in, and raise the flag file after a success. The window's action and
 * the administrator's command share that path and differ in what they keep of its result.
 */
#include "server/conexao.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "net/http.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "texto.h"
#include "valores.h"

namespace agente {

namespace {

inline constexpr long TIMEOUT_CHECKIN_S = 20;
// The answer is a small JSON object; anything longer is not the service.
inline constexpr std::size_t LIMITE_CHECKIN_BYTES = std::size_t{1} << 20;
inline constexpr const char* TIPO_JSON = "application/json";

using nlohmann::json;

// Truthiness as the service's own language judges it: null, false, zero and
// empty texts, arrays and objects are false.
bool verdadeiro(const json& v) {
    // A text counts by its length alone: "false" and "0" are true, while "" is false. Numbers
    // count by value, so 0 and 0.0 are false.
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return false;
        case json::value_t::boolean:
            return v.get<bool>();
        case json::value_t::number_integer:
            return v.get<json::number_integer_t>() != 0;
        case json::value_t::number_unsigned:
            return v.get<json::number_unsigned_t>() != 0;
        case json::value_t::number_float:
            return v.get<json::number_float_t>() != 0.0;
        case json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary:
            return !v.empty();
    }
    return false;
}

// Text comes out without JSON quotes, and booleans are spelled as Python prints them. Other kinds
// become their JSON text, so the number 42 gives "42".
std::string como_texto(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return v.dump();
}

// nlohmann's messages start with "[json.exception.parse_error.101] ";
// the user needs only the part after it.
std::string sem_prefixo(const std::string& mensagem) {
    // Both the leading "[" and a later "] " are required; a message without them comes back whole,
    // since testar_conexao passes the text of any std::exception through here.
    if (!mensagem.empty() && mensagem.front() == '[') {
        auto fim = mensagem.find("] ");
        if (fim != std::string::npos) return mensagem.substr(fim + 2);
    }
    return mensagem;
}

ResultadoConexao sem_conexao(const std::string& erro) { return {false, "Sem conexão com o servidor (" + erro + ")."}; }

// dump() throws when a text is not valid UTF-8, so this must be called inside the try of
// testar_conexao. The token travels in the request's own field, not in the JSON body.
net::Requisicao pedido_checkin(const std::string& token) {
    nlohmann::ordered_json corpo;
    corpo["hostname"] = plataforma::nome_do_computador();
    corpo["versao"] = valores::BOOTSTRAP_VERSAO;
    net::Requisicao req;
    req.metodo = "POST";
    req.url = valores::servidor_url() + CAMINHO_CHECKIN;
    req.token = token;
    req.cabecalhos = {{"Accept", TIPO_JSON}, {"Content-Type", TIPO_JSON}};
    req.corpo = corpo.dump();
    req.timeout_s = TIMEOUT_CHECKIN_S;
    req.limite_corpo = LIMITE_CHECKIN_BYTES;
    return req;
}

}  // namespace

// The order of the tests picks the message: 401 comes before the general status test so that a bad
// token gets its own sentence. For example, status 200 with {"ok": 1, "cliente": "Loja 3"} gives
// "Conectado — Loja 3.", and with "cliente" null or absent the name falls back to "cliente".
ResultadoConexao interpretar_checkin(const net::Resposta& resposta) {
    if (resposta.status == 401) return {false, "Token inválido ou cliente inativo."};
    if (!resposta.sucesso()) return {false, "Servidor respondeu " + std::to_string(resposta.status) + "."};
    json corpo;
    try {
        corpo = json::parse(resposta.texto());
    } catch (const json::exception& e) {
        return sem_conexao(sem_prefixo(e.what()));
    }
    // Valid JSON can still be a list or a bare number; the key lookups below are meant for an
    // object.
    if (!corpo.is_object()) return sem_conexao("a resposta não é um objeto JSON");
    auto ok = corpo.find("ok");
    if (ok == corpo.end() || !verdadeiro(*ok)) return {false, "Conexão recusada pelo servidor."};
    auto cliente = corpo.find("cliente");
    std::string nome = (cliente != corpo.end() && verdadeiro(*cliente)) ? como_texto(*cliente) : "cliente";
    return {true, "Conectado \u2014 " + nome + "."};
}

// Building the request sits inside the try as well, so an exception there becomes a message just
// like a failed send.
ResultadoConexao testar_conexao(const std::string& token) {
    try {
        auto resposta = net::enviar(pedido_checkin(token));
        if (!resposta) return sem_conexao(resposta.falha().mensagem);
        return interpretar_checkin(resposta.valor());
    } catch (const std::exception& e) {
        return sem_conexao(sem_prefixo(e.what()));
    }
}

namespace {

// "Salvar e conectar", telling whether config.ini was written.
struct Salvamento {
    // Stays true when the check-in fails afterwards: the token is then already in config.ini and
    // is not rolled back.
    bool gravado;
    Desfecho desfecho;
};

// The token is written before it is tested, so a refused one still replaces the earlier
// config.ini. An empty token or a failed write returns before any request is sent.
Salvamento salvar_e_testar(const std::string& token_digitado, const MostrarAndamento& andamento) {
    const std::string token = aparar_ascii(token_digitado);
    if (token.empty()) {
        return {false, {Tom::Atencao, "Informe o token do agente (você recebe da " + valores::empresa().nome + ")."}};
    }
    auto gravado = gravar_config(token);
    if (!gravado) {
        return {false, {Tom::Erro, "Não consegui salvar a configuração (" + gravado.falha().mensagem + ")."}};
    }
    // What was moved out of config.ini's way is said with the outcome.
    auto com_aviso = [aviso = gravado.valor()](std::string texto) {
        return aviso.empty() ? texto : texto + " " + aviso;
    };
    // Shown only once the file is written, so the two early returns above never leave
    // "Conectando..." on display.
    andamento({Tom::Andamento, "Conectando..."});
    const ResultadoConexao conexao = testar_conexao(token);
    if (!conexao.ok) return {true, {Tom::Erro, com_aviso(conexao.mensagem)}};
    (void)gravar_flag();
    return {true, {Tom::Sucesso, com_aviso(conexao.mensagem)}};
}

// The input without one final line end; nothing when another line end is
// left, since a second line is not part of a token.
std::optional<std::string_view> uma_linha(std::string_view texto) {
    // The order matters: with "\n" gone first, "abc\r\n" loses its "\r" too and gives "abc".
    // "abc\n\n" keeps one "\n" and is refused.
    if (texto.ends_with('\n')) texto.remove_suffix(1);
    if (texto.ends_with('\r')) texto.remove_suffix(1);
    if (texto.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    return texto;
}

}  // namespace

Desfecho salvar_e_conectar(const std::string& token_digitado, const MostrarAndamento& andamento) {
    return salvar_e_testar(token_digitado, andamento).desfecho;
}

InstalacaoToken instalar_token(std::string_view entrada) {
    // The size is that of the raw input, line end included: 4096 bytes pass and 4097 do not.
    if (entrada.size() > LIMITE_TOKEN_BYTES) {
        return {StatusToken::NaoGravado,
                "Token longo demais (mais de " + std::to_string(LIMITE_TOKEN_BYTES) + " bytes)."};
    }
    const auto linha = uma_linha(entrada);
    if (!linha) return {StatusToken::NaoGravado, "O token deve vir numa só linha da entrada padrão."};
    // Nobody watches the progress here, so the callback does nothing. Empty input passes uma_linha
    // as an empty line and is refused inside this call with gravado false.
    const Salvamento s = salvar_e_testar(std::string(*linha), [](const Desfecho&) {});
    if (!s.gravado) return {StatusToken::NaoGravado, s.desfecho.texto};
    // The file is written by now, so an outcome other than Sucesso means the token was saved but
    // not accepted.
    if (s.desfecho.tom != Tom::Sucesso) return {StatusToken::Recusado, s.desfecho.texto};
    return {StatusToken::Aceito, s.desfecho.texto};
}

}  // namespace agente
