#pragma once
// Test helpers: temporary folders, the local development server
// (tools/servidor_dev.py) run as a child process, a loopback CONNECT proxy
// (tools/proxy_teste.py) and signatures made with Debian's minisign.
//
// The server listens on 127.0.0.1 only. A server or proxy process ends with the
// thread that started it (PR_SET_PDEATHSIG), so start them on the test thread;
// under wine, with the test's wine wrapper (tests/apoio/processo.h). Scripted answers go to roteiro.json in
// the server's control folder; the answer format is described at the top of
// tools/servidor_dev.py. Example:
//
//     teste::ServidorTeste servidor;
//     servidor.roteiro("GET /x", {{"status", 302}, {"redirecionar", "/y"}});
//     servidor.roteiro("GET /y", {{"corpo", "ok"}});
//     ... request servidor.url() + "/x" ...
//     auto pedidos = servidor.pedidos();   // [{metodo, caminho, cabecalhos, corpo}, ...]

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoio/prazo_teste.h"
#include "settings/config.h"

namespace teste {

// The whole content of a file ("" when it cannot be read); a file written
// whole (throws when it cannot be); the names in a folder, sorted.
std::string ler(const std::filesystem::path& caminho);
void escrever(const std::filesystem::path& caminho, const std::string& conteudo);
std::vector<std::filesystem::path> conteudo_da_pasta(const std::filesystem::path& pasta);

// A new, unique, empty folder under the temporary folder, removed when the
// process ends.
std::filesystem::path pasta_temporaria();

// A new, unique, empty folder under the temporary folder whose name begins
// with `prefixo`, removed with the object.
struct PastaTemporaria {
    std::filesystem::path caminho;
    explicit PastaTemporaria(const std::filesystem::path& prefixo = "agente-teste-");
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
};

// The path as a Unix program of this machine names it (the same path on
// Linux; under wine, the file the Windows path stands for).
std::string caminho_unix(const std::filesystem::path& caminho);

// Sets the environment variable `nome` (UTF-8), or removes it (nothing).
void definir_ambiente(const std::string& nome, const std::optional<std::string>& valor);

// Moves the last write time of a file or folder `segundos` ahead (the C++
// library cannot do it for a folder on Windows).
void adiantar_modificacao(const std::filesystem::path& caminho, int segundos);

// Runs a program of this machine (args[0]: absolute path; paths in the
// arguments as caminho_unix gives them) to its end.
struct Execucao {
    int status = -1;    // exit status; -1 when ended by a signal
    std::string saida;  // stdout and stderr
};
Execucao executar(const std::vector<std::string>& args);

// A file of the test material (certificates, keys): AGENTE_MATERIAL_DIR/<nome>.
std::filesystem::path material(const std::string& nome);

// The test root certificate (material/ca.pem) as PEM text.
std::string ca_teste_pem();

class ServidorTeste {
public:
    struct Opcoes {
        std::string certificado = "servidor";  // or "estranho": issued by an untrusted root
        bool https = true;
        std::vector<std::string> tokens{};            // tokens accepted; empty = any non-empty token
        std::optional<std::filesystem::path> core{};  // served at GET /api/print/agente/script
        std::string cliente = "Cliente Teste";        // name the check-in answers with
    };

    ServidorTeste();
    explicit ServidorTeste(Opcoes opcoes);
    ~ServidorTeste();  // stops the process
    ServidorTeste(const ServidorTeste&) = delete;
    ServidorTeste& operator=(const ServidorTeste&) = delete;

    int porta() const { return m_porta; }
    // "https://127.0.0.1:<porta>" (http:// with https = false).
    std::string url() const;
    const std::filesystem::path& controle() const { return m_controle; }

    // rota like "GET /api/print/agente/script"; respostas is one answer object
    // (always that) or an array of answers (used in order, the last repeats).
    // Merges into roteiro.json.
    void roteiro(const std::string& rota, const nlohmann::json& respostas);
    void limpar_roteiro();

    // GET /api/print/agente/script answers `texto` signed with the test key,
    // with X-Agente-Versao `versao`.
    void servir_core(const std::string& texto, const std::string& versao = "1.0");

    // Requests received so far, in order: {metodo, caminho, cabecalhos: [[nome, valor], ...], corpo}.
    // valores_do_cabecalho reads the values of one header from such a request.
    std::vector<nlohmann::json> pedidos() const;
    void limpar_pedidos();

private:
    std::filesystem::path m_controle;
    int m_pid = -1;
    int m_porta = 0;
    bool m_https = true;
};

// A plain-HTTP CONNECT proxy on loopback that records each CONNECT target.
class ProxyTeste {
public:
    ProxyTeste();
    ~ProxyTeste();
    ProxyTeste(const ProxyTeste&) = delete;
    ProxyTeste& operator=(const ProxyTeste&) = delete;

    int porta() const { return m_porta; }
    std::string url() const;  // "http://127.0.0.1:<porta>"
    // The "host:port" targets of the CONNECT requests so far, in order.
    std::vector<std::string> conexoes() const;

private:
    std::filesystem::path m_pasta;
    int m_pid = -1;
    int m_porta = 0;
};

// Debian's squid on loopback asking who is calling, with its own helpers
// (tools/squid_teste.py): only `usuario` with `senha` gets through.
class SquidTeste {
public:
    struct Opcoes {
        std::string esquemas;  // "basic", "digest", "ntlm" or several: "ntlm,digest,basic"
        std::string usuario;
        std::string senha;
        std::optional<std::string> senha_basic{};  // Basic's own password, when it differs
        // For "negotiate": the keytab of the service HTTP/localhost (KdcTeste::keytab()).
        std::optional<std::filesystem::path> keytab{};
    };
    explicit SquidTeste(const Opcoes& opcoes);
    ~SquidTeste();
    SquidTeste(const SquidTeste&) = delete;
    SquidTeste& operator=(const SquidTeste&) = delete;

    int porta() const { return m_porta; }
    // "http://127.0.0.1:<porta>", or with user information "http://<credenciais>@127.0.0.1:<porta>".
    std::string url(const std::string& credenciais = "") const;
    // Squid's access lines so far, each as {result, user}: {"TCP_TUNNEL/200", "maria"}, {"TCP_DENIED/407", "-"}.
    std::vector<std::pair<std::string, std::string>> acessos() const;
    // The last access line once it has the result `resultado` (squid writes a
    // tunnel's line when it closes, a moment after the answer), or the last
    // line as it is after a few seconds; {"", ""} when there is none.
    std::pair<std::string, std::string> ultimo_acesso(const std::string& resultado) const;

private:
    std::filesystem::path m_pasta;
    int m_pid = -1;
    int m_porta = 0;
};

// A Kerberos realm of its own on loopback (tools/kdc_teste.py): the user
// `usuario` with `senha` and the service HTTP/localhost, the user's ticket
// already in cache(). Whoever uses it sets KRB5_CONFIG=krb5_conf() and
// KRB5CCNAME=FILE:cache().
class KdcTeste {
public:
    KdcTeste(const std::string& usuario, const std::string& senha);
    ~KdcTeste();
    KdcTeste(const KdcTeste&) = delete;
    KdcTeste& operator=(const KdcTeste&) = delete;

    std::filesystem::path krb5_conf() const { return m_pasta / "krb5.conf"; }
    std::filesystem::path cache() const { return m_pasta / "cc"; }
    std::filesystem::path keytab() const { return m_pasta / "http.keytab"; }
    static constexpr const char* SERVICO = "HTTP/localhost@TESTE.LOCAL";

private:
    std::filesystem::path m_pasta;
    int m_pid = -1;
};

// Signs `mensagem` with Debian's minisign and the key material/<chave>.key;
// returns the 4-line signature file text. legado = the legacy "Ed" format.
std::string assinar(const std::string& mensagem, const std::string& chave = "minisign", bool legado = false);

// Standard base64 of `bytes`, one line.
std::string base64(const std::string& bytes);

// The values of the header `nome` (any case) in a request of
// ServidorTeste::pedidos(), in order.
std::vector<std::string> valores_do_cabecalho(const nlohmann::json& pedido, const std::string& nome);

// Settings that name only the service: [servidor] url and token.
agente::Configuracao config_do_servidor(const std::string& url, const std::string& token);

// The cache as an accepted download leaves it: `texto` with its signature by
// the test key.
void gravar_cache_assinado(const std::string& texto);

}  // namespace teste
