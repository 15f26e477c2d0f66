// Linux side of the platform layer.

#include "platform/plataforma.h"

#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace agente::plataforma {

namespace fs = std::filesystem;

const char* const FIM_DE_LINHA = "\n";

namespace {

std::string erro_do_sistema(int codigo) { return std::strerror(codigo); }

Falha falha_sistema(const std::string& mensagem) { return Falha{Etapa::Sistema, mensagem}; }

}  // namespace

std::optional<std::string> variavel_ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

fs::path caminho_de_utf8(std::string_view texto) { return fs::path(std::string(texto)); }

std::string utf8_de_caminho(const fs::path& caminho) { return caminho.string(); }

fs::path executavel() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

std::optional<IdentidadeArquivo> identidade_arquivo(const fs::path& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
    return IdentidadeArquivo{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                             static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::string hora_local(const char* formato) {
    std::time_t agora = std::time(nullptr);
    std::tm local{};
    char texto[64] = {};
    if (localtime_r(&agora, &local)) std::strftime(texto, sizeof texto, formato, &local);
    return texto;
}

std::string nome_do_computador() {
    char nome[HOST_NAME_MAX + 1] = {};
    if (gethostname(nome, sizeof nome - 1) != 0) return {};
    return nome;
}

// --- Atomic file replace -----------------------------------------------------

namespace {

bool escrever_tudo(int fd, std::string_view dados) {
    while (!dados.empty()) {
        ssize_t n = ::write(fd, dados.data(), dados.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        dados.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void sincronizar_pasta(const fs::path& pasta) {
    // Makes the rename itself durable. Some file systems refuse fsync on a
    // folder; the file is already in place by then, so that is not a failure.
    int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A writer holds an exclusive lock on its temporary file from creation to
// rename. A temporary of the same target whose lock can be taken belongs to a
// writer that died (killed, power cut) and is removed by the next write.
constexpr std::string_view MARCA_TEMPORARIO = ".novo-";

std::string prefixo_temporario(const fs::path& destino) {
    return std::string(".").append(destino.filename().string()).append(MARCA_TEMPORARIO);
}

void remover_temporarios_abandonados(const fs::path& pasta, const fs::path& destino) {
    const std::string prefixo = prefixo_temporario(destino);
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (!nome.starts_with(prefixo) || nome.size() != prefixo.size() + 6) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat aberto = {}, no_caminho = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &aberto) == 0 && S_ISREG(aberto.st_mode) &&
            ::lstat(it->path().c_str(), &no_caminho) == 0 && aberto.st_ino == no_caminho.st_ino &&
            aberto.st_dev == no_caminho.st_dev) {
            ::unlink(it->path().c_str());
        }
        ::close(fd);
    }
}

// A new temporary file beside `destino`, locked; -1 and errno on failure.
int criar_temporario(const fs::path& pasta, const fs::path& destino, std::string& nome_criado) {
    const std::string modelo = (pasta / prefixo_temporario(destino)).string() + "XXXXXX";
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
        std::vector<char> nome(modelo.begin(), modelo.end());
        nome.push_back('\0');
        int fd = ::mkostemp(nome.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // Another writer's clean-up may have taken the file between its
        // creation and our lock: then it is no longer at its path.
        struct stat aberto = {}, no_caminho = {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &aberto) == 0 && ::lstat(nome.data(), &no_caminho) == 0 &&
            aberto.st_ino == no_caminho.st_ino && aberto.st_dev == no_caminho.st_dev) {
            nome_criado = nome.data();
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

ResultadoVazio substituir_arquivo(const fs::path& destino, std::string_view conteudo) {
    fs::path pasta = destino.parent_path();
    if (pasta.empty()) pasta = ".";
    remover_temporarios_abandonados(pasta, destino);

    std::string temporario;
    int fd = criar_temporario(pasta, destino, temporario);
    if (fd < 0) {
        return falha_sistema("não foi possível gravar " + destino.string() + ": " + erro_do_sistema(errno));
    }

    // Keep the mode of the file being replaced; a new file is readable by every
    // account, as the data folder is shared by all of them.
    mode_t modo = 0644;
    struct stat st {};
    if (::stat(destino.c_str(), &st) == 0) modo = st.st_mode & 07777;

    int codigo = 0;
    if (::fchmod(fd, modo) != 0 || !escrever_tudo(fd, conteudo) || ::fsync(fd) != 0) codigo = errno;
    if (codigo == 0 && ::rename(temporario.c_str(), destino.c_str()) != 0) codigo = errno;
    if (codigo != 0) ::unlink(temporario.c_str());
    // Closing releases the lock, after the rename or the removal.
    if (::close(fd) != 0 && codigo == 0) codigo = errno;
    if (codigo != 0) {
        return falha_sistema("não foi possível gravar " + destino.string() + ": " + erro_do_sistema(codigo));
    }
    sincronizar_pasta(pasta);
    return Nada{};
}

std::optional<std::string> ler_arquivo_inteiro(const fs::path& caminho) {
    // Opened without waiting, and examined once open: a named pipe put at the
    // path (even between a check and the open) is never waited on.
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> conteudo;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string texto;
        char bloco[16384];
        for (;;) {
            ssize_t n = ::read(fd, bloco, sizeof bloco);
            if (n > 0) {
                texto.append(bloco, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0) conteudo = std::move(texto);
                break;
            }
        }
    }
    ::close(fd);
    return conteudo;
}

// --- Token protection ------------------------------------------------------
// secretbox under a key derived from this machine's id: every account can
// read /etc/machine-id, and every machine has its own. This is the
// counterpart of the machine-scope data protection of Windows.

namespace {

constexpr std::string_view FAMILIA_PROTEGIDO = "lorva-protegido:";
constexpr std::string_view PREFIXO_PROTEGIDO = "lorva-protegido:1:";
constexpr std::string_view CONTEXTO_CHAVE = "lorva-agente/token/v1\n";

bool sodium_pronto() {
    static const bool pronto = sodium_init() >= 0;
    return pronto;
}

std::optional<std::string> id_da_maquina() {
    for (const char* caminho : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto lido = ler_arquivo_inteiro(caminho);
        if (!lido) continue;
        std::string id = std::move(*lido);
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
        if (!id.empty()) return id;
    }
    return std::nullopt;
}

using Chave = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::optional<Chave> chave_da_maquina() {
    if (!sodium_pronto()) return std::nullopt;
    auto id = id_da_maquina();
    if (!id) return std::nullopt;
    std::string material(CONTEXTO_CHAVE);
    material += *id;
    Chave chave{};
    crypto_generichash(chave.data(), chave.size(), reinterpret_cast<const unsigned char*>(material.data()),
                       material.size(), nullptr, 0);
    sodium_memzero(material.data(), material.size());
    return chave;
}

}  // namespace

Resultado<std::string> proteger(std::string_view texto) {
    auto chave = chave_da_maquina();
    if (!chave) return falha_sistema("não foi possível proteger o token: identificação da máquina indisponível");

    std::vector<unsigned char> caixa(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + texto.size());
    unsigned char* nonce = caixa.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(caixa.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), nonce, chave->data());
    sodium_memzero(chave->data(), chave->size());

    const int variante = sodium_base64_VARIANT_ORIGINAL;
    std::string b64(sodium_base64_encoded_len(caixa.size(), variante), '\0');
    sodium_bin2base64(b64.data(), b64.size(), caixa.data(), caixa.size(), variante);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(PREFIXO_PROTEGIDO) + b64;
}

// Every value of the "lorva-protegido:" family counts as protected (the
// Windows form among them), so that a token protected elsewhere is never
// taken for a plain one; only this form unprotects here.
bool esta_protegido(std::string_view valor) { return valor.starts_with(FAMILIA_PROTEGIDO); }

std::optional<std::string> desproteger(std::string_view valor) {
    if (!valor.starts_with(PREFIXO_PROTEGIDO)) return std::nullopt;
    if (!sodium_pronto()) return std::nullopt;
    valor.remove_prefix(PREFIXO_PROTEGIDO.size());
    if (valor.empty()) return std::nullopt;  // libsodium takes no null buffer

    std::vector<unsigned char> caixa(valor.size());
    size_t tamanho = 0;
    if (sodium_base642bin(caixa.data(), caixa.size(), valor.data(), valor.size(), nullptr, &tamanho, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    if (tamanho < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;

    auto chave = chave_da_maquina();
    if (!chave) return std::nullopt;
    std::string texto(tamanho - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(texto.data()),
                                        caixa.data() + crypto_secretbox_NONCEBYTES,
                                        tamanho - crypto_secretbox_NONCEBYTES, caixa.data(), chave->data());
    sodium_memzero(chave->data(), chave->size());
    if (rc != 0) return std::nullopt;
    return texto;
}

// --- Processes ---------------------------------------------------------------

ResultadoVazio iniciar_processo(const fs::path& programa, const std::string& argumento) {
    // Double fork: the middle child ends at once and is reaped here, so the
    // program is re-parented to init (no zombie) and, in a session of its own,
    // outlives this process. A close-on-exec pipe carries exec's errno back.
    std::string caminho = programa.string();
    std::string arg = argumento;
    char* argv[] = {caminho.data(), arg.data(), nullptr};

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) {
        return falha_sistema("não foi possível iniciar " + caminho + ": " + erro_do_sistema(errno));
    }

    pid_t meio = ::fork();
    if (meio < 0) {
        int e = errno;
        ::close(canal[0]);
        ::close(canal[1]);
        return falha_sistema("não foi possível iniciar " + caminho + ": " + erro_do_sistema(e));
    }
    if (meio == 0) {
        ::close(canal[0]);
        ::setsid();
        pid_t neto = ::fork();
        if (neto < 0) {
            int e = errno;
            (void)!::write(canal[1], &e, sizeof e);
            ::_exit(1);
        }
        if (neto == 0) {
            sigset_t vazio;
            sigemptyset(&vazio);
            ::sigprocmask(SIG_SETMASK, &vazio, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execv(argv[0], argv);
            int e = errno;
            (void)!::write(canal[1], &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(0);
    }

    ::close(canal[1]);
    int status = 0;
    while (::waitpid(meio, &status, 0) < 0 && errno == EINTR) {
    }
    int erro_filho = 0;
    ssize_t n;
    while ((n = ::read(canal[0], &erro_filho, sizeof erro_filho)) < 0 && errno == EINTR) {
    }
    ::close(canal[0]);
    if (n == static_cast<ssize_t>(sizeof erro_filho)) {
        return falha_sistema("não foi possível iniciar " + caminho + ": " + erro_do_sistema(erro_filho));
    }
    return Nada{};
}

std::optional<std::string> proxy_do_sistema(const std::string&) {
    // libcurl reads https_proxy, http_proxy and no_proxy itself.
    return std::nullopt;
}

// --- Signals -------------------------------------------------------------------

namespace {

std::atomic<int> g_sinal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<void (*)(int)> g_gancho{nullptr};
int g_canal[2] = {-1, -1};

extern "C" void ao_sinal(int sinal) {
    int erro_salvo = errno;
    g_sinal.store(sinal);
    if (g_canal[1] >= 0) {
        char b = 1;
        (void)!::write(g_canal[1], &b, 1);
    }
    if (auto gancho = g_gancho.load()) gancho(sinal);
    errno = erro_salvo;
}

}  // namespace

void instalar_tratamento_de_sinais(void (*ao_receber_sinal)(int sinal)) {
    g_gancho.store(ao_receber_sinal);
    if (g_canal[0] < 0) {
        int canal[2];
        if (::pipe2(canal, O_CLOEXEC | O_NONBLOCK) == 0) {
            g_canal[0] = canal[0];
            g_canal[1] = canal[1];
        }
    }

    struct sigaction sa {};
    sa.sa_handler = ao_sinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    struct sigaction ignorar {};
    ignorar.sa_handler = SIG_IGN;
    sigemptyset(&ignorar.sa_mask);
    ::sigaction(SIGPIPE, &ignorar, nullptr);
}

int sinal_recebido() { return g_sinal.load(); }

bool esperar(std::chrono::milliseconds duracao) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + duracao;
    while (g_sinal.load() == 0) {
        // Rounded up, so that a wait never ends a little early.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - relogio::now());
        if (resta.count() <= 0) return true;
        auto ms = resta.count() > INT_MAX ? INT_MAX : static_cast<int>(resta.count());
        pollfd p{g_canal[0], POLLIN, 0};
        int r = ::poll(&p, g_canal[0] >= 0 ? 1 : 0, ms);
        if (r > 0) {
            char lixo[64];
            while (::read(g_canal[0], lixo, sizeof lixo) > 0) {
            }
        }
    }
    return false;
}

}  // namespace agente::plataforma
