/*
 * Gives tests their scratch files, child processes and signatures. The four fixture classes work
 * alike: the constructor makes a control folder with pasta_temporaria, starts a Python tool
 * through iniciar and blocks in esperar_porta until the tool has written its port there, and the
 * destructor stops the process. In between, the two sides talk through files in that folder:
 * ServidorTeste writes scripted answers and reads back requests, while the proxies are only read.
 * Those folders outlive their fixture and are removed together at process exit, from a list
 * guarded by a mutex.
 */
#include "apoio/servidor_teste.h"

#include "apoio/processo.h"
#include "core/nucleo.h"
#include "texto.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace teste {

// Binary mode keeps the bytes as they are on Windows too, which matters for text that is signed.
// An empty file and an unreadable one both give "", so callers that must tell them apart check for
// the file first.
std::string ler(const fs::path& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void escrever(const fs::path& caminho, const std::string& conteudo) {
    std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
    out << conteudo;
    // No folder is created on the way: a missing parent makes the open fail, and that ends here as
    // an exception.
    if (!out) throw std::runtime_error("não foi possível escrever " + caminho.string());
}

std::vector<fs::path> conteudo_da_pasta(const fs::path& pasta) {
    std::vector<fs::path> r;
    for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename());
    // directory_iterator gives entries in no specified order; sorting lets a test compare the
    // result with a fixed list. Only the names directly inside `pasta` are listed, without their
    // path.
    std::sort(r.begin(), r.end());
    return r;
}

namespace {

std::mutex g_mutex_pastas;
// A function-local static, built at the first call. pasta_temporaria relies on that to have the
// vector exist before it registers the exit handler.
std::vector<fs::path>& pastas_criadas() {
    static std::vector<fs::path> v;
    return v;
}

void remover_pastas() {
    std::lock_guard trava(g_mutex_pastas);
    for (const auto& p : pastas_criadas()) {
        // Runs from atexit, where an exception would terminate the process, so a folder that
        // cannot be removed is skipped and the loop goes on with the next.
        std::error_code ec;
        fs::remove_all(p, ec);
    }
}

// Written beside and renamed over, so the server never reads half a file.
void substituir(const fs::path& caminho, const std::string& conteudo) {
    fs::path tmp = caminho;
    // += extends the file name (roteiro.json becomes roteiro.json.tmp), whereas /= would name a
    // file inside it. Staying in the same folder keeps the rename within one file system.
    tmp += ".tmp";
    escrever(tmp, conteudo);
    fs::rename(tmp, caminho);
}

// Waits for the child to write its port to `arquivo`.
int esperar_porta(int pid, const fs::path& arquivo, const fs::path& log) {
    auto limite = std::chrono::steady_clock::now() + prazo_teste(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < limite) {
        std::error_code ec;
        if (fs::exists(arquivo, ec)) {
            std::string texto = ler(arquivo);
            // The closing newline marks the number as complete: "40123\n" returns 40123, while
            // "401" without it is a write still in progress and is read again at the next round.
            if (!texto.empty() && texto.back() == '\n') return std::stoi(texto);
        }
        // Checked after the port file, so a child that dies early fails the test at once with its
        // own log as the message, not after the whole time limit.
        if (terminou(pid)) throw std::runtime_error("o servidor de teste terminou ao iniciar: " + ler(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("o servidor de teste não informou a porta");
}

const char* PYTHON = AGENTE_PYTHON;

fs::path ferramenta(const std::string& nome) { return fs::path(AGENTE_FONTE_DIR) / "tools" / nome; }

}  // namespace

fs::path pasta_temporaria() {
    fs::path pasta = criar_pasta_unica("agente-teste-");
    std::lock_guard trava(g_mutex_pastas);
    // The order matters: calling pastas_criadas() builds the vector before atexit registers the
    // handler, and exit work runs in reverse, so the handler still finds the vector alive. The
    // list never shrinks, so it is empty only once and the handler is registered a single time.
    if (pastas_criadas().empty()) std::atexit(remover_pastas);
    pastas_criadas().push_back(pasta);
    return pasta;
}

PastaTemporaria::PastaTemporaria(const fs::path& prefixo) : caminho(criar_pasta_unica(prefixo)) {}

PastaTemporaria::~PastaTemporaria() {
    std::error_code ec;
    // Not on the pastas_criadas list: the object alone removes its folder. The error code keeps a
    // failed removal from throwing out of the destructor.
    fs::remove_all(caminho, ec);
}

Execucao executar(const std::vector<std::string>& args) {
    fs::path pasta = pasta_temporaria();
    int id = iniciar(args, pasta / "saida");
    // The output is read only after the program has ended, so it is complete.
    int status = esperar_fim(id);
    return {status, ler(pasta / "saida")};
}

fs::path material(const std::string& nome) { return fs::path(AGENTE_MATERIAL_DIR) / nome; }

std::string ca_teste_pem() { return ler(material("ca.pem")); }

// --- ServidorTeste -----------------------------------------------------------

ServidorTeste::ServidorTeste() : ServidorTeste(Opcoes{}) {}

// Builds the command line from `opcoes`, then returns only when the server has reported its port,
// so url() is valid as soon as the object exists.
ServidorTeste::ServidorTeste(Opcoes opcoes) : m_controle(pasta_temporaria()), m_https(opcoes.https) {
    std::vector<std::string> args{PYTHON,
                                  caminho_unix(ferramenta("servidor_dev.py")),
                                  "--porta",
                                  "0",
                                  "--host",
                                  "127.0.0.1",
                                  "--controle",
                                  caminho_unix(m_controle),
                                  "--minisign-chave",
                                  caminho_unix(material("minisign.key")),
                                  "--cliente",
                                  opcoes.cliente};
    if (opcoes.https) {
        args.insert(args.end(), {"--cert", caminho_unix(material(opcoes.certificado + ".pem")), "--chave",
                                 caminho_unix(material(opcoes.certificado + ".key"))});
    } else {
        args.push_back("--http");
    }
    if (!opcoes.tokens.empty()) {
        std::string lista;
        // Joins with commas and none in front: {"a", "b"} gives "a,b". A token containing a comma
        // would therefore be passed on as two.
        for (const auto& t : opcoes.tokens) lista += (lista.empty() ? "" : ",") + t;
        args.insert(args.end(), {"--tokens", lista});
    }
    if (opcoes.core) args.insert(args.end(), {"--core", caminho_unix(*opcoes.core)});
    fs::path log = m_controle / "servidor.log";
    m_pid = iniciar(args, log);
    try {
        m_porta = esperar_porta(m_pid, m_controle / "porta", log);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the child has to
        // be stopped here. The other fixtures do the same.
        parar(m_pid);
        throw;
    }
}

ServidorTeste::~ServidorTeste() { parar(m_pid); }

std::string ServidorTeste::url() const {
    return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_porta);
}

void ServidorTeste::roteiro(const std::string& rota, const nlohmann::json& respostas) {
    fs::path arquivo = m_controle / "roteiro.json";
    nlohmann::json atual = nlohmann::json::object();
    std::error_code ec;
    // Starts from what is already scripted, so other routes keep their answers; for the same
    // `rota` the new value replaces the old one whole. This read, change and write has no lock:
    // call it from one thread at a time.
    if (fs::exists(arquivo, ec)) atual = nlohmann::json::parse(ler(arquivo));
    atual[rota] = respostas;
    substituir(arquivo, atual.dump(2));
}

void ServidorTeste::limpar_roteiro() {
    // With the error code, clearing when nothing was scripted is not an error.
    std::error_code ec;
    fs::remove(m_controle / "roteiro.json", ec);
}

void ServidorTeste::servir_core(const std::string& texto, const std::string& versao) {
    roteiro("GET /api/print/agente/script", {{"status", 200},
                                             {"corpo", texto},
                                             {"content_type", "text/plain; charset=utf-8"},
                                             {"versao", versao},
                                             {"assinar", true}});
}

std::vector<nlohmann::json> ServidorTeste::pedidos() const {
    std::vector<nlohmann::json> lista;
    // The file holds one JSON object per line. If it does not exist, getline fails at once and the
    // list is empty.
    std::ifstream in(m_controle / "pedidos.jsonl", std::ios::binary);
    std::string linha;
    while (std::getline(in, linha))
        if (!linha.empty()) lista.push_back(nlohmann::json::parse(linha));
    return lista;
}

void ServidorTeste::limpar_pedidos() {
    std::error_code ec;
    // Empties the file but leaves it in place; a file that is not there yet only sets `ec`.
    fs::resize_file(m_controle / "pedidos.jsonl", 0, ec);
}

// --- ProxyTeste --------------------------------------------------------------

ProxyTeste::ProxyTeste() : m_pasta(pasta_temporaria()) {
    fs::path log = m_pasta / "proxy.log";
    m_pid = iniciar(
        {PYTHON, caminho_unix(ferramenta("proxy_teste.py")), "--porta", "0", "--controle", caminho_unix(m_pasta)}, log);
    try {
        m_porta = esperar_porta(m_pid, m_pasta / "porta", log);
    } catch (...) {
        parar(m_pid);
        throw;
    }
}

ProxyTeste::~ProxyTeste() { parar(m_pid); }

std::string ProxyTeste::url() const { return "http://127.0.0.1:" + std::to_string(m_porta); }

std::vector<std::string> ProxyTeste::conexoes() const {
    std::vector<std::string> lista;
    std::ifstream in(m_pasta / "conexoes.txt");
    std::string linha;
    while (std::getline(in, linha))
        if (!linha.empty()) lista.push_back(linha);
    return lista;
}

// --- SquidTeste --------------------------------------------------------------

SquidTeste::SquidTeste(const Opcoes& opcoes) : m_pasta(pasta_temporaria()) {
    std::vector<std::string> args{PYTHON,       caminho_unix(ferramenta("squid_teste.py")),
                                  "--controle", caminho_unix(m_pasta),
                                  "--esquemas", opcoes.esquemas,
                                  "--usuario",  opcoes.usuario,
                                  "--senha",    opcoes.senha};
    if (opcoes.senha_basic) args.insert(args.end(), {"--senha-basic", *opcoes.senha_basic});
    if (opcoes.keytab)
        args.insert(args.end(), {"--keytab", caminho_unix(*opcoes.keytab), "--servico", KdcTeste::SERVICO});
    fs::path log = m_pasta / "squid_teste.log";
    m_pid = iniciar(args, log);
    try {
        m_porta = esperar_porta(m_pid, m_pasta / "porta", log);
    } catch (...) {
        parar(m_pid);
        throw;
    }
}

SquidTeste::~SquidTeste() { parar(m_pid); }

std::string SquidTeste::url(const std::string& credenciais) const {
    return "http://" + (credenciais.empty() ? "" : credenciais + "@") + "127.0.0.1:" + std::to_string(m_porta);
}

std::vector<std::pair<std::string, std::string>> SquidTeste::acessos() const {
    std::vector<std::pair<std::string, std::string>> lista;
    std::istringstream linhas(ler(m_pasta / "squid" / "access.log"));
    std::string linha;
    while (std::getline(linhas, linha)) {
        std::istringstream campos(linha);
        std::vector<std::string> c;
        for (std::string campo; campos >> campo;) c.push_back(campo);
        if (c.size() >= 8 && c[5] == "CONNECT") lista.emplace_back(c[3], c[7]);
    }
    return lista;
}

std::pair<std::string, std::string> SquidTeste::ultimo_acesso(const std::string& resultado) const {
    auto limite = std::chrono::steady_clock::now() + prazo_teste(std::chrono::seconds(5));
    for (;;) {
        auto lista = acessos();
        // Only the last line counts; an earlier match followed by another result keeps the wait
        // going. When time runs out the result may differ from `resultado`, so the caller still
        // has to compare it.
        if ((!lista.empty() && lista.back().first == resultado) || std::chrono::steady_clock::now() > limite)
            return lista.empty() ? std::pair<std::string, std::string>{} : lista.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// --- KdcTeste ----------------------------------------------------------------

KdcTeste::KdcTeste(const std::string& usuario, const std::string& senha) : m_pasta(pasta_temporaria()) {
    fs::path log = m_pasta / "kdc_teste.log";
    m_pid = iniciar({PYTHON, caminho_unix(ferramenta("kdc_teste.py")), "--controle", caminho_unix(m_pasta), "--usuario",
                     usuario, "--senha", senha},
                    log);
    try {
        // The port itself is dropped: the wait only tells that the KDC is up, and clients find it
        // through krb5_conf().
        esperar_porta(m_pid, m_pasta / "porta", log);
    } catch (...) {
        parar(m_pid);
        throw;
    }
}

KdcTeste::~KdcTeste() { parar(m_pid); }

// --- signatures --------------------------------------------------------------

std::string assinar(const std::string& mensagem, const std::string& chave, bool legado) {
    fs::path pasta = pasta_temporaria();
    fs::path arquivo = pasta / "mensagem";
    fs::path assinatura = pasta / "mensagem.minisig";
    escrever(arquivo, mensagem);
    std::vector<std::string> args{
        "/usr/bin/minisign",     "-S", "-s", caminho_unix(material(chave + ".key")), "-m", caminho_unix(arquivo), "-x",
        caminho_unix(assinatura)};
    if (legado) args.push_back("-l");
    int pid = iniciar(args);
    // The signature file is read only after minisign has ended with status 0; any other status
    // throws.
    if (esperar_fim(pid) != 0) throw std::runtime_error("minisign -S falhou");
    std::string texto = ler(assinatura);
    std::error_code ec;
    // Removed now so that many signatures do not pile up folders. The path stays on the exit list,
    // where removing a missing folder is harmless.
    fs::remove_all(pasta, ec);
    return texto;
}

std::string base64(const std::string& bytes) {
    static const char* ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string saida;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs under two bytes. On
    // leaving the loop 0, 1 or 2 bytes remain.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, indexes 19,
        // 22, 5, 46, "TWFu". The cast to unsigned char stops bytes from 0x80 up from being
        // sign-extended over their neighbours.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        saida += ALFABETO[v >> 18 & 63];
        saida += ALFABETO[v >> 12 & 63];
        saida += ALFABETO[v >> 6 & 63];
        saida += ALFABETO[v & 63];
    }
    // One byte left fills two characters, the missing bits being zero: "M" gives "TQ==".
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        saida += ALFABETO[v >> 18 & 63];
        saida += ALFABETO[v >> 12 & 63];
        // Two bytes left fill three characters: "Ma" gives "TWE=".
        saida += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        saida += ALFABETO[v >> 18 & 63];
        saida += ALFABETO[v >> 12 & 63];
        saida += ALFABETO[v >> 6 & 63];
        saida += '=';
    }
    return saida;
}

std::vector<std::string> valores_do_cabecalho(const nlohmann::json& pedido, const std::string& nome) {
    std::vector<std::string> valores;
    // Each entry is a [name, value] pair, so a header sent twice yields two values. `pedido` must
    // have "cabecalhos": reading a missing key of a const object is not allowed.
    for (const auto& par : pedido["cabecalhos"])
        if (agente::minusculas_ascii(par[0].get<std::string>()) == agente::minusculas_ascii(nome))
            valores.push_back(par[1].get<std::string>());
    return valores;
}

agente::Configuracao config_do_servidor(const std::string& url, const std::string& token) {
    agente::Configuracao c;
    c.definir("servidor", "url", url);
    c.definir("servidor", "token", token);
    return c;
}

void gravar_cache_assinado(const std::string& texto) {
    // Signs exactly the bytes that go into the cache, with the default key. The folder of
    // caminho_cache() must already exist, since escrever creates none.
    escrever(agente::caminho_cache(), agente::formatar_cache({texto, assinar(texto)}));
}

}  // namespace teste
