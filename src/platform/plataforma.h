#pragma once
// Everything that differs between operating systems, behind this one header:
// one pair of implementation files per concern (modulos_linux.cpp and
// modulos_windows.cpp, ...); nothing else in the agent asks which OS it runs
// on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resultado.h"

namespace agente::plataforma {

// The platform's text line end, used when the agent writes text files.
extern const char* const FIM_DE_LINHA;

// Value of an environment variable in UTF-8, or nothing when it is unset.
std::optional<std::string> variavel_ambiente(const char* nome);

// Paths from and to the agent's texts, which are UTF-8 everywhere. Never
// std::filesystem::path(std::string) or path::string(): on Windows those go
// through the ANSI code page, which cannot hold every name.
std::filesystem::path caminho_de_utf8(std::string_view texto);
std::string utf8_de_caminho(const std::filesystem::path& caminho);

// Absolute path of the running executable, from the running process itself
// (not from argv[0] or PATH).
std::filesystem::path executavel();

// This computer's host name, in UTF-8.
std::string nome_do_computador();

// The local time now, formatted with strftime's `formato` ("%H:%M:%S").
// Safe to call from several threads.
std::string hora_local(const char* formato);
// The same for the moment `ms` (milliseconds since 1970, not negative).
std::string hora_local_em(const char* formato, long long ms);

// Sets up the C library's time zone state now (tzset), which its first use
// otherwise sets up on whichever thread comes first: the download's
// certificate check and the interpreter's start (its time module) would do
// it side by side.
void preparar_fuso_horario();

// Replaces `destino` with `conteudo` so that a concurrent reader sees the old
// file or the new one, never a partial one: written to a temporary file in the
// same folder, flushed to disk, then renamed over the target (on Windows
// through the temporary's handle). The folder may be one that other accounts
// write (see below): it must be no link, the temporary is created new, never
// through a link, and whatever stands at `destino` (a link included) is
// replaced, not followed. On failure the old file is left as it was and the
// temporary file removed.
ResultadoVazio substituir_arquivo(const std::filesystem::path& destino, std::string_view conteudo);

// The whole content of a file, or nothing when it cannot be opened or read, is
// not a regular file (a pipe, a device, a folder) or holds more than `limite`
// bytes, without waiting on it. The size is asked of the open file before
// anything is read, and a file that grows past the limit while it is read
// reads as too large too: memory stays within the limit.
// The file is opened so that a concurrent substituir_arquivo is not refused
// because of this reader (on Windows: shared for deletion too), and a
// passing refusal by another program is tried again briefly.
std::optional<std::string> ler_arquivo_inteiro(const std::filesystem::path& caminho, std::size_t limite);

// --- Files of a folder that other accounts write -------------------------------
// The data folder is shared by every account of the machine. At a file's name
// there another account may have put a link (or a junction) to a file
// elsewhere, a hard link to one, a folder or a named pipe, and in the folder's
// own place a link. Such a file is opened without following a link at its
// name (O_NOFOLLOW; FILE_FLAG_OPEN_REPARSE_POINT) and without waiting on it,
// in a folder that is no link, and used only when the open handle is a
// regular file with a single name. The failures name the path and say why, on
// one line ("é um link", "não é um arquivo comum", ...).

// Whether `pasta` may hold such files: a folder itself, not a link, a
// junction or another reparse point.
ResultadoVazio examinar_pasta(const std::filesystem::path& pasta);
// Whether `caminho` itself is a link, a junction or another reparse point.
bool e_um_link(const std::filesystem::path& caminho);

// An open file, closed with the object. `nativo()` is the descriptor (Linux)
// or the HANDLE (Windows), for the platform's own files (to lock it, say).
class ArquivoAberto {
public:
    ArquivoAberto() = default;
    explicit ArquivoAberto(std::intptr_t nativo) : m_nativo(nativo) {}
    ~ArquivoAberto();
    ArquivoAberto(ArquivoAberto&& outro) noexcept : m_nativo(std::exchange(outro.m_nativo, INVALIDO)) {}
    ArquivoAberto& operator=(ArquivoAberto&& outro) noexcept {
        std::swap(m_nativo, outro.m_nativo);
        return *this;
    }
    std::intptr_t nativo() const { return m_nativo; }

private:
    static constexpr std::intptr_t INVALIDO = -1;
    std::intptr_t m_nativo = INVALIDO;
};

enum class Abertura {
    Ler,          // an existing file, for reading
    Acrescentar,  // for writing at its end (and reading), created when missing;
                  // on Windows it may also be renamed through the handle
};
Resultado<ArquivoAberto> abrir_sem_seguir_links(const std::filesystem::path& caminho, Abertura modo);

// The whole content of such a file, within `limite` as ler_arquivo_inteiro,
// or the failure that says why not.
Resultado<std::string> ler_arquivo_compartilhado(const std::filesystem::path& caminho, std::size_t limite);

// Which file stands at a path: a file replaced or rewritten gets another
// identity. Nothing when the path cannot be examined.
struct IdentidadeArquivo {
    unsigned long long dispositivo = 0;
    unsigned long long numero = 0;  // inode, or the file index
    long long modificado_ns = 0;
    bool operator==(const IdentidadeArquivo&) const = default;
};
std::optional<IdentidadeArquivo> identidade_arquivo(const std::filesystem::path& caminho);

// When what stands at `caminho` is neither a regular file nor a link (a
// folder, a pipe, a device: another account's doing, which would keep the
// file from being written), renames it aside to a free name in the same
// folder, `caminho`'s name followed by `sufixo`: that name; nothing when
// there was nothing to move. The folder is opened once, as itself, and the
// entry examined and renamed relative to it.
Resultado<std::optional<std::filesystem::path>> afastar_se_nao_for_arquivo(const std::filesystem::path& caminho,
                                                                           const std::string& sufixo);

// What stands at `caminho` in a folder other accounts write, not following a
// link at the name, in a folder opened as itself: nothing when the entry is
// missing or the folder cannot be used (a link, say). `comum` says whether it
// is a regular file.
struct EntradaDaPasta {
    IdentidadeArquivo identidade;
    bool comum = false;
};
std::optional<EntradaDaPasta> examinar_entrada(const std::filesystem::path& caminho);
// Deletes the regular file (or link) at `caminho`, relative to its folder
// opened as itself: never in the place a link in the folder's place leads to.
ResultadoVazio remover_entrada(const std::filesystem::path& caminho);

// Token protection with the machine's data-protection facility: any account
// on this machine can unprotect, another machine cannot.
Resultado<std::string> proteger(std::string_view texto);
// True when `valor` is in the protected form (a fixed prefix).
bool esta_protegido(std::string_view valor);
// The plain text, or nothing when it cannot be unprotected (another machine).
std::optional<std::string> desproteger(std::string_view valor);

// Starts `programa` with one argument, without waiting; the child outlives
// its parent and leaves no zombie behind.
ResultadoVazio iniciar_processo(const std::filesystem::path& programa, const std::string& argumento);

// The proxy that the system's settings name for `url`, or nothing when the
// system names no proxy at all, or when this process's environment names one
// (https_proxy, ...): the HTTP client then takes the environment's (on Linux
// that is always the answer).
struct ProxyDoSistema {
    // The proxy's URL, or "" when the settings send `url` direct (a bypassed
    // host, loopback, a proxy script that answers DIRECT).
    std::string url;
    // The settings name this proxy themselves (the manual proxy, or the proxy
    // script they point to), so it may be answered with the logged-on user's
    // own sign-on when it asks who is calling. Never for a proxy that only
    // automatic detection found: whoever answers on the network for
    // detection could name any proxy.
    bool logon_integrado = false;
};
std::optional<ProxyDoSistema> proxy_do_sistema(const std::string& url);

// --- A lock held for the life of the process ---------------------------------
// An exclusive lock on a file, which the system releases when the process
// ends in any way (killed, crashed, logged off): never one to clean up. The
// file is only locked, never written; it is opened for reading (every account
// that may read the folder can then take part), without following a link
// put at its place and without being handed to the processes the agent
// starts.
class TravaDeArquivo {
public:
    TravaDeArquivo() = default;
    TravaDeArquivo(TravaDeArquivo&& outra) noexcept;
    TravaDeArquivo& operator=(TravaDeArquivo&& outra) noexcept;
    TravaDeArquivo(const TravaDeArquivo&) = delete;
    TravaDeArquivo& operator=(const TravaDeArquivo&) = delete;
    ~TravaDeArquivo();

    // Builds a lock from the system's descriptor or handle; for the platform
    // files alone.
    explicit TravaDeArquivo(long long alca) : m_alca(alca) {}
    bool ativa() const { return m_alca != SEM_ALCA; }

private:
    static constexpr long long SEM_ALCA = -1;
    long long m_alca = SEM_ALCA;
};

// Takes the lock on `caminho` (created when missing) without waiting: the
// lock; nothing when another open of the file (another process, or another
// lock of this one) holds it; a Falha saying why when it cannot be had for
// another reason (a folder, a pipe or a link in its place, no permission, a
// file system without locks).
Resultado<std::optional<TravaDeArquivo>> travar_arquivo(const std::filesystem::path& caminho);

// The machine's collector lock in `pasta`, a folder every account writes,
// taken without waiting. It cannot be moved from under its holder: on Linux
// it is a lock on the folder itself (its descriptor, opened without
// following a link), which the accounts that write the folder can neither
// rename nor delete, and then on the file `nome` in it, which agents of
// earlier versions lock; on Windows a lock on the file `nome`, held open
// without letting anyone delete or rename it.
struct TravaDoColetor {
    enum class Desfecho {
        Obtida,        // this process holds it
        Ocupada,       // another process holds it
        Inutilizavel,  // what stands in its place cannot be used (a link, a
                       // folder, a pipe, no access): another account's doing
        SemSuporte,    // the system has no such lock here (a file system
                       // without locks, a fault of its own)
    };
    Desfecho desfecho = Desfecho::SemSuporte;
    std::string motivo;  // Inutilizavel, SemSuporte: why, on one line
    TravaDeArquivo pasta;
    TravaDeArquivo arquivo;
};
TravaDoColetor travar_coletor(const std::filesystem::path& pasta, const char* nome);

// --- Ctrl-C and termination -------------------------------------------------
// Installs handlers for SIGINT and SIGTERM (on Windows: Ctrl-C and
// Ctrl-Break count as SIGINT; closing the console, logging off and shutting
// down as SIGTERM). A received signal is remembered, interrupts esperar(),
// and calls the hook set with ao_receber_sinal() (from the signal handler:
// it must be async-signal-safe).
void instalar_tratamento_de_sinais(void (*ao_receber_sinal)(int sinal));
// The signal received, or 0.
int sinal_recebido();
// Sleeps for `duracao`; returns early, with false, when a signal arrives.
bool esperar(std::chrono::milliseconds duracao);
// While a thread does work that a signal cannot cut short, SIGINT and
// SIGTERM go to the process's other threads (one that waits on the network,
// say, which they interrupt at once); a signal that comes while no other
// thread takes it waits until restaurar_sinais_desta_thread(). On Windows
// nothing: a console event comes on a thread of the system's own.
void desviar_sinais_desta_thread();
void restaurar_sinais_desta_thread();
// The exit status of a process that `sinal` ends, as the shells give it
// (128 + the signal's number). Async-signal-safe.
constexpr int status_de_sinal(int sinal) { return 128 + sinal; }

// --- The machine's collection service -------------------------------------------
// A system service of the given name (on Windows, the service manager's; on
// Linux nothing answers here yet: the unit takes turns on the collector lock).
enum class EstadoServico {
    Ausente,  // not installed, disabled, or not to be asked
    Parado,   // installed and enabled, not running
    Rodando,  // installed and enabled, starting, running or pausing
};
EstadoServico estado_do_servico(std::string_view nome);

// Runs `laco` as the service `nome`: hands this process to the service
// manager, reports it starting and then running, and calls `laco` on the
// service's thread. Stop, shutdown and pre-shutdown come as SIGTERM does
// (sinal_recebido, esperar, a running core's interruption), and the
// manager is told how long the end may take, with progress meanwhile; a loop
// that has not ended within that time is cut off. Returns, once the manager
// has been told that the service stopped, the status `laco` gave: a stop that
// was asked for and the loop's own end with 0 are a clean stop, any other
// status a failure. A Falha when this process was not started by the service
// manager (nothing else has been done then).
Resultado<int> rodar_como_servico(std::string_view nome, int (*laco)());

// `bytes` in `charset` (lower case; other than UTF-8 and ISO-8859-1) as
// UTF-8, with U+FFFD for every byte that does not decode, through the
// system's converter (iconv; the Windows code pages); nothing when the system
// does not know the charset.
std::optional<std::string> converter_para_utf8(const std::string& bytes, const std::string& charset);

// --- Modules --------------------------------------------------------------
// A module (shared library) of the agent, loaded once and never unloaded.
struct Modulo {
    void* alca = nullptr;
};
// Loads the module at `caminho`. On Windows, the module and the libraries it
// needs are looked for only in the executable's own folder and the system
// folder, never in the current folder or PATH. With `partilhar_simbolos`, the
// libraries it brings offer their symbols to those loaded after it (the
// interpreter's extension modules take libpython's so; nothing to do on
// Windows, where a DLL names the DLL it imports from). The failure names the
// path and the system's reason.
Resultado<Modulo> carregar_modulo(const std::filesystem::path& caminho, bool partilhar_simbolos = false);
// A library of the system by its file name ("libxcb.so.1"), looked for where
// the system keeps its libraries; nothing when it is not there.
std::optional<Modulo> biblioteca_do_sistema(const char* nome);
// The address of an exported function of the module, or null.
void* simbolo(Modulo modulo, const char* nome);
// The file name a module of the agent has here: "lorva-agente-gui.so" for
// "lorva-agente-gui" on Linux, "lorva-agente-gui.dll" on Windows.
std::string arquivo_de_modulo(std::string_view nome);

// The folder of the Python runtime the agent carries with it, when it
// carries one: on Windows the executable's own folder (python311.dll, the
// standard library's zip and its ._pth file beside the program); nothing on
// Linux, where the system's interpreter is used.
std::optional<std::filesystem::path> pasta_do_python_embutido();
// The interpreter's library in that folder (python311.dll), which the
// interpreter module needs; nothing on Linux.
std::optional<std::filesystem::path> biblioteca_do_python_embutido();
// What the embedded interpreter's sys.executable names, never a search of
// PATH: on Linux Debian's /usr/bin/python3, whose library is the one
// embedded; on Windows the runtime's python.exe beside its library when the
// runtime has one, and otherwise nothing (an empty path).
std::filesystem::path executavel_do_python();

// The display platforms Qt tries when QT_QPA_PLATFORM does not name one, in
// order ("windows"; on Linux "wayland" when WAYLAND_DISPLAY is set, then
// "xcb").
std::vector<std::string> plataformas_graficas_padrao();

// Hands the C heap's free pages back to the system, where the C library can.
// A cycle compiles and runs a core of tens of KiB: the compiler's working
// memory, several MiB, is freed when the cycle ends but would otherwise stay
// resident through the whole wait that follows.
void devolver_memoria_livre();

// --- Standard output and the log file ---------------------------------------
// Whether standard output led somewhere when the process started: a
// terminal, a pipe, a file or a device (/dev/null, NUL) count; a closed
// descriptor 1 does not, nor a windowed program of Windows started without
// one. Asked once, before main. On Linux a closed descriptor 1 is then taken
// by /dev/null, so that no file or socket opened later becomes stdout.
bool saida_padrao_conectada();

// Appends `texto` to the file at `caminho`, creating the file (never its
// folder) when missing; several processes may append at once. When
// the file holds something and `texto` would take it past `limite` bytes,
// the file first becomes `anterior` (replacing it; on Windows renamed through
// its handle) and `texto` starts a new one; when that rename fails, nothing is
// written. The writers take turns under a lock of the file for the size check
// and the write or the rename, so that each text lands whole, no file passes
// `limite` (but for a single longer text, written alone) and a full file is
// renamed once. The lock is waited for `espera` at most, and not at all once
// a signal has come (sinal_recebido): then nothing is written. The file is
// opened as abrir_sem_seguir_links does (Acrescentar).
ResultadoVazio acrescentar_com_rodizio(const std::filesystem::path& caminho, const std::filesystem::path& anterior,
                                       std::string_view texto, unsigned long long limite,
                                       std::chrono::milliseconds espera);

// The folder of this account's own log, created when missing:
// $XDG_STATE_HOME/lorva-agente on Linux (~/.local/state/lorva-agente when the
// variable is unset, empty or not absolute), %LOCALAPPDATA%\VuvizOdudeAgente
// on Windows. Nothing when it cannot be found or made, or is a link.
std::optional<std::filesystem::path> pasta_do_log_do_usuario();

}  // namespace agente::plataforma

// The entry point of a module: a C function the executable finds by name.
#if defined(_WIN32)
#define AGENTE_ENTRADA_DE_MODULO extern "C" __declspec(dllexport)
#else
#define AGENTE_ENTRADA_DE_MODULO extern "C" __attribute__((visibility("default")))
#endif
