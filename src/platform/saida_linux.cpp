// Linux side of standard output and of files written by appending.

#include "platform/plataforma.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/comum_linux.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using posix::escrever_tudo;

namespace {

// "não foi possível {acao} {caminho}: {errno's text}".
Falha falha_sistema(const char* acao, const fs::path& caminho) {
    const int codigo = errno;
    return Falha{Etapa::Sistema,
                 "não foi possível " + std::string(acao) + " " + caminho.string() + ": " + std::strerror(codigo)};
}

// A descriptor 1 closed at start would be handed to the next file or socket
// the process opens, and the C library's stdout would then write into it:
// it is taken by /dev/null instead, close-on-exec, so that a program this
// one starts finds it closed as this one did.
bool examinar_saida_padrao() {
    if (::fcntl(1, F_GETFD) != -1) return true;
    int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nulo >= 0 && nulo != 1) {
        ::dup3(nulo, 1, O_CLOEXEC);
        if (nulo > 2) ::close(nulo);
    }
    return false;
}

// Asked before main, while nothing else has been opened yet.
[[maybe_unused]] const bool g_saida_examinada_no_inicio = saida_padrao_conectada();

// The lock of the file's writers, held until the descriptor is closed: the
// size is measured, and the text written or the file renamed, by one writer
// at a time, so that the file never passes the limit and is renamed once.
// Waited for `espera` at most, in short steps, and given up at once when a
// signal came: a writer never stalls the agent behind another process.
bool travar(int fd, std::chrono::milliseconds espera) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + espera;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (sinal_recebido() != 0 || relogio::now() >= fim) {
            errno = EWOULDBLOCK;
            return false;
        }
        const timespec passo{0, 2'000'000};
        ::nanosleep(&passo, nullptr);
    }
}

bool e_o_mesmo(const struct stat& aberto, const std::optional<IdentidadeArquivo>& no_caminho) {
    return no_caminho && no_caminho->dispositivo == static_cast<unsigned long long>(aberto.st_dev) &&
           no_caminho->numero == static_cast<unsigned long long>(aberto.st_ino);
}

}  // namespace

bool saida_padrao_conectada() {
    static const bool conectada = examinar_saida_padrao();
    return conectada;
}

ResultadoVazio acrescentar_com_rodizio(const fs::path& caminho, const fs::path& anterior, std::string_view texto,
                                       unsigned long long limite, std::chrono::milliseconds espera) {
    // A second pass writes to the file that the rename (ours or another
    // writer's) left at the path; a third one covers a writer that filled
    // and renamed that one too in the meantime.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        auto arquivo = abrir_sem_seguir_links(caminho, Abertura::Acrescentar);
        if (!arquivo) return arquivo.falha();
        const int fd = static_cast<int>(arquivo.valor().nativo());
        if (!travar(fd, espera)) return falha_sistema("travar", caminho);
        struct stat aberto {};
        if (::fstat(fd, &aberto) != 0) return falha_sistema("examinar", caminho);
        const auto tamanho = static_cast<unsigned long long>(aberto.st_size);
        if (tamanho == 0 || tamanho + texto.size() <= limite) {
            // With O_APPEND, at the end of what the writers before appended.
            if (!escrever_tudo(fd, texto)) return falha_sistema("gravar", caminho);
            return Nada{};
        }
        // Full. A writer that finds another file at the path came after one
        // that renamed this one already.
        if (e_o_mesmo(aberto, identidade_arquivo(caminho)) && ::rename(caminho.c_str(), anterior.c_str()) != 0) {
            return falha_sistema("renomear", caminho);
        }
    }
    return Falha{Etapa::Sistema, caminho.string() + " foi substituído durante a gravação"};
}

std::optional<fs::path> pasta_do_log_do_usuario() {
    // The XDG Base Directory rules: a relative $XDG_STATE_HOME is ignored.
    fs::path base;
    if (auto estado = variavel_ambiente("XDG_STATE_HOME"); estado && estado->starts_with('/')) {
        base = *estado;
    } else {
        std::string casa = variavel_ambiente("HOME").value_or("");
        if (!casa.starts_with('/')) {
            std::vector<char> memoria(16384);
            struct passwd conta {};
            struct passwd* achada = nullptr;
            if (::getpwuid_r(::getuid(), &conta, memoria.data(), memoria.size(), &achada) != 0 || !achada ||
                !achada->pw_dir || achada->pw_dir[0] != '/')
                return std::nullopt;
            casa = achada->pw_dir;
        }
        base = fs::path(casa) / ".local" / "state";
    }
    std::error_code ec;
    fs::create_directories(base, ec);
    // The log's own folder is the account's alone.
    const fs::path pasta = base / "lorva-agente";
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!examinar_pasta(pasta)) return std::nullopt;
    return pasta;
}

}  // namespace agente::plataforma
