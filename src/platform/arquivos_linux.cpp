// Linux side of the platform layer: files of a folder other accounts write,
// the atomic file replace, the reading of a whole file and a file's identity.

#include "platform/plataforma.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/comum_linux.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using posix::erro_do_sistema;
using posix::escrever_tudo;
using posix::falha_sistema;

std::optional<IdentidadeArquivo> identidade_arquivo(const fs::path& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
    return IdentidadeArquivo{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                             static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// --- Files of a folder other accounts write ------------------------------------

ArquivoAberto::~ArquivoAberto() {
    if (m_nativo >= 0) ::close(static_cast<int>(m_nativo));
}

namespace {

fs::path pasta_de(const fs::path& caminho) {
    fs::path pasta = caminho.parent_path();
    return pasta.empty() ? fs::path(".") : pasta;
}

Falha recusa(const char* acao, const fs::path& caminho, const std::string& motivo) {
    return falha_sistema("não foi possível " + std::string(acao) + " " + caminho.string() + ": " + motivo);
}

// Why the open file is not one to use, or nothing.
std::optional<std::string> motivo_recusa(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "é uma pasta";
    if (!S_ISREG(st.st_mode)) return "não é um arquivo comum";
    // No name at all is a file replaced since it was opened: whole all the
    // same.
    if (st.st_nlink > 1) return "tem outro nome (link físico)";
    return std::nullopt;
}

// The content of an open regular file within `limite`; nothing when it is
// larger or cannot be read. The size is asked before anything is read.
std::optional<std::string> ler_descritor(int fd, const struct stat& st, std::size_t limite) {
    if (static_cast<unsigned long long>(st.st_size) > limite) return std::nullopt;
    std::string texto;
    char bloco[16384];
    for (;;) {
        ssize_t n = ::read(fd, bloco, sizeof bloco);
        if (n > 0) {
            if (static_cast<size_t>(n) > limite - texto.size()) return std::nullopt;
            texto.append(bloco, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) return texto;
            return std::nullopt;
        }
    }
}

// The folder opened as itself, for the calls relative to it (openat,
// renameat, unlinkat): a link in its place, or what is not a folder, is
// refused, so that nothing done through it lands elsewhere.
Resultado<ArquivoAberto> abrir_pasta(const fs::path& pasta) {
    int fd;
    do {
        fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return ArquivoAberto(fd);
    const int codigo = errno;
    struct stat st {};
    if (::lstat(pasta.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return falha_sistema("a pasta " + pasta.string() + " é um link");
    if (codigo == ENOTDIR) return falha_sistema(pasta.string() + " não é uma pasta");
    return recusa("examinar a pasta", pasta, erro_do_sistema(codigo));
}

int descritor(const ArquivoAberto& a) { return static_cast<int>(a.nativo()); }

}  // namespace

ResultadoVazio examinar_pasta(const fs::path& pasta) {
    struct stat st {};
    if (::lstat(pasta.c_str(), &st) != 0) return recusa("examinar a pasta", pasta, erro_do_sistema(errno));
    if (S_ISLNK(st.st_mode)) return falha_sistema("a pasta " + pasta.string() + " é um link");
    if (!S_ISDIR(st.st_mode)) return falha_sistema(pasta.string() + " não é uma pasta");
    return Nada{};
}

bool e_um_link(const fs::path& caminho) {
    struct stat st {};
    return ::lstat(caminho.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Resultado<ArquivoAberto> abrir_sem_seguir_links(const fs::path& caminho, Abertura modo) {
    auto pasta = abrir_pasta(pasta_de(caminho));
    if (!pasta) return recusa("abrir", caminho, pasta.falha().mensagem);
    // O_NONBLOCK: a named pipe is opened without waiting for its other end,
    // and refused below. O_NOFOLLOW: a link at the name, even a dangling one
    // that O_CREAT would otherwise create the target of, is refused.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    flags |= modo == Abertura::Ler ? O_RDONLY : (O_RDWR | O_APPEND | O_CREAT);
    int fd;
    do {
        fd = ::openat(descritor(pasta.valor()), caminho.filename().c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int codigo = errno;
        if (codigo == ELOOP) return recusa("abrir", caminho, "é um link");
        if (codigo == EISDIR) return recusa("abrir", caminho, "é uma pasta");
        return recusa("abrir", caminho, erro_do_sistema(codigo));
    }
    ArquivoAberto arquivo(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return recusa("examinar", caminho, erro_do_sistema(errno));
    if (auto motivo = motivo_recusa(st)) return recusa("abrir", caminho, *motivo);
    return arquivo;
}

Resultado<std::string> ler_arquivo_compartilhado(const fs::path& caminho, std::size_t limite) {
    auto arquivo = abrir_sem_seguir_links(caminho, Abertura::Ler);
    if (!arquivo) return arquivo.falha();
    const int fd = static_cast<int>(arquivo.valor().nativo());
    struct stat st {};
    if (::fstat(fd, &st) != 0) return recusa("examinar", caminho, erro_do_sistema(errno));
    auto conteudo = ler_descritor(fd, st, limite);
    if (!conteudo) return recusa("ler", caminho, "maior que " + std::to_string(limite) + " bytes ou ilegível");
    return std::move(*conteudo);
}

// --- Atomic file replace -----------------------------------------------------

namespace {

// A writer holds an exclusive lock on its temporary file from creation to
// rename. A temporary of the same target whose lock can be taken belongs to a
// writer that died (killed, power cut) and is removed by the next write.
constexpr std::string_view MARCA_TEMPORARIO = ".novo-";
constexpr std::size_t LETRAS_TEMPORARIO = 6;

std::string prefixo_temporario(const fs::path& destino) {
    return std::string(".").append(destino.filename().string()).append(MARCA_TEMPORARIO);
}

// Whether the open `fd` is still the entry `nome` of the folder `pasta`.
bool ainda_no_lugar(int pasta, const char* nome, int fd) {
    struct stat aberto = {}, no_lugar = {};
    return ::fstat(fd, &aberto) == 0 && ::fstatat(pasta, nome, &no_lugar, AT_SYMLINK_NOFOLLOW) == 0 &&
           aberto.st_ino == no_lugar.st_ino && aberto.st_dev == no_lugar.st_dev;
}

void remover_temporarios_abandonados(int pasta, const fs::path& destino) {
    const std::string prefixo = prefixo_temporario(destino);
    const int copia = ::fcntl(pasta, F_DUPFD_CLOEXEC, 0);
    if (copia < 0) return;
    DIR* d = ::fdopendir(copia);
    if (!d) {
        ::close(copia);
        return;
    }
    std::vector<std::string> abandonados;
    while (const dirent* e = ::readdir(d)) {
        const std::string nome = e->d_name;
        if (nome.starts_with(prefixo) && nome.size() == prefixo.size() + LETRAS_TEMPORARIO) abandonados.push_back(nome);
    }
    ::closedir(d);
    for (const std::string& nome : abandonados) {
        int fd = ::openat(pasta, nome.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ainda_no_lugar(pasta, nome.c_str(), fd)) {
            ::unlinkat(pasta, nome.c_str(), 0);
        }
        ::close(fd);
    }
}

std::string letras_aleatorias() {
    static constexpr char LETRAS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[LETRAS_TEMPORARIO] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto semente =
            static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(semente >> (i * 7));
    }
    std::string texto;
    for (unsigned char b : bytes) texto += LETRAS[b % (sizeof LETRAS - 1)];
    return texto;
}

// A new temporary file beside `destino` in the folder `pasta`, locked; -1
// and errno on failure.
int criar_temporario(int pasta, const fs::path& destino, std::string& nome_criado) {
    for (int tentativa = 0; tentativa < 20; ++tentativa) {
        const std::string nome = prefixo_temporario(destino) + letras_aleatorias();
        int fd = ::openat(pasta, nome.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return -1;
        }
        // Another writer's clean-up may have taken the file between its
        // creation and our lock: then it is no longer in its place.
        if (::flock(fd, LOCK_EX) == 0 && ainda_no_lugar(pasta, nome.c_str(), fd)) {
            nome_criado = nome;
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

ResultadoVazio substituir_arquivo(const fs::path& destino, std::string_view conteudo) {
    auto falha = [&](const std::string& porque) {
        return falha_sistema("não foi possível gravar " + destino.string() + ": " + porque);
    };
    auto aberta = abrir_pasta(pasta_de(destino));
    if (!aberta) return falha(aberta.falha().mensagem);
    const int pasta = descritor(aberta.valor());
    const std::string nome = destino.filename().string();
    remover_temporarios_abandonados(pasta, destino);

    std::string temporario;
    int fd = criar_temporario(pasta, destino, temporario);
    if (fd < 0) return falha(erro_do_sistema(errno));

    // Keep the read and write bits of the file being replaced, when it is a
    // regular file itself (a link put at its place says nothing of the new
    // file, whatever it points at), and never less than the owner's read and
    // write and the group's read: the group shares the data folder. A new
    // file is readable by every account.
    mode_t modo = 0644;
    struct stat st {};
    if (::fstatat(pasta, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        modo = (st.st_mode & 0666) | 0640;

    int codigo = 0;
    if (::fchmod(fd, modo) != 0 || !escrever_tudo(fd, conteudo) || ::fsync(fd) != 0) codigo = errno;
    if (codigo == 0 && ::renameat(pasta, temporario.c_str(), pasta, nome.c_str()) != 0) codigo = errno;
    if (codigo != 0) ::unlinkat(pasta, temporario.c_str(), 0);
    // Closing releases the lock, after the rename or the removal.
    if (::close(fd) != 0 && codigo == 0) codigo = errno;
    if (codigo != 0) return falha(erro_do_sistema(codigo));
    // Makes the rename itself durable. Some file systems refuse fsync on a
    // folder; the file is already in place by then, so that is not a failure.
    ::fsync(pasta);
    return Nada{};
}

// --- Entries of a folder other accounts write ------------------------------------

Resultado<std::optional<fs::path>> afastar_se_nao_for_arquivo(const fs::path& caminho, const std::string& sufixo) {
    auto aberta = abrir_pasta(pasta_de(caminho));
    if (!aberta) return recusa("afastar", caminho, aberta.falha().mensagem);
    const int pasta = descritor(aberta.valor());
    const std::string nome = caminho.filename().string();
    struct stat st {};
    if (::fstatat(pasta, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>{};
        return recusa("examinar", caminho, erro_do_sistema(errno));
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return std::optional<fs::path>{};
    for (int i = 0; i < 100; ++i) {
        const std::string novo = nome + sufixo + (i == 0 ? std::string() : "-" + std::to_string(i));
        if (::renameat2(pasta, nome.c_str(), pasta, novo.c_str(), RENAME_NOREPLACE) == 0)
            return std::optional<fs::path>{pasta_de(caminho) / novo};
        if (errno != EEXIST) return recusa("afastar", caminho, erro_do_sistema(errno));
    }
    return recusa("afastar", caminho, erro_do_sistema(EEXIST));
}

std::optional<EntradaDaPasta> examinar_entrada(const fs::path& caminho) {
    auto aberta = abrir_pasta(pasta_de(caminho));
    if (!aberta) return std::nullopt;
    struct stat st {};
    if (::fstatat(descritor(aberta.valor()), caminho.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return EntradaDaPasta{{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                           static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec},
                          S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)};
}

ResultadoVazio remover_entrada(const fs::path& caminho) {
    auto aberta = abrir_pasta(pasta_de(caminho));
    if (!aberta) return recusa("apagar", caminho, aberta.falha().mensagem);
    if (::unlinkat(descritor(aberta.valor()), caminho.filename().c_str(), 0) != 0)
        return recusa("apagar", caminho, erro_do_sistema(errno));
    return Nada{};
}

std::optional<std::string> ler_arquivo_inteiro(const fs::path& caminho, std::size_t limite) {
    // Opened without waiting, and examined once open: a named pipe put at the
    // path (even between a check and the open) is never waited on.
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> conteudo;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) conteudo = ler_descritor(fd, st, limite);
    ::close(fd);
    return conteudo;
}

}  // namespace agente::plataforma
