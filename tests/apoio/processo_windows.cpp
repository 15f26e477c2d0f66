/*
 * Runs Unix helper programs from a Windows test binary under wine, where their end cannot be
 * followed through a process handle. iniciar starts filho_unix.py with a folder and records that
 * folder under a new id; from then on the two sides talk through files in it. A number in "fim" is
 * the exit status, which terminou reads once and esperar_fim polls for, while parar writes "parar"
 * to ask for the end. The map of ids and the counter are shared between threads under g_mutex.
 */
#include "apoio/processo.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "apoio/servidor_teste.h"

namespace fs = std::filesystem;

namespace teste {

namespace {

std::mutex g_mutex;
// id -> the folder through which filho_unix.py reports.
std::map<int, fs::path>& processos() {
    static std::map<int, fs::path> m;
    return m;
}
// Starts at 1, so that 0 and negative ids can mean "no program", as parar takes them.
int g_proximo = 1;

// Returns a copy of the path, so the lock is released before a caller starts to wait on the
// folder's files.
fs::path pasta_de(int id) {
    std::lock_guard trava(g_mutex);
    auto achado = processos().find(id);
    if (achado == processos().end()) throw std::runtime_error("processo desconhecido");
    return achado->second;
}

std::wstring largo(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted or written.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring saida(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), saida.data(), n);
    return saida;
}

// One argument of a command line, quoted the way the C runtime (and wine,
// for a Unix program) splits it again.
std::string citar(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string saida = "\"";
    // Backslashes are literal unless a quote follows them, so they are counted and written only
    // once the next character is known. a\"b has one before the quote and gets 1*2+1 = 3, giving
    // "a\\\"b".
    size_t barras = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++barras;
            continue;
        }
        if (c == '"')
            saida.append(barras * 2 + 1, '\\');
        else
            saida.append(barras, '\\');
        barras = 0;
        saida += c;
    }
    saida.append(barras * 2, '\\');
    return saida + "\"";
}

// A file that is absent, or has no number in it yet, reads as "not ended".
std::optional<int> fim(const fs::path& pasta) {
    std::ifstream in(pasta / "fim");
    int status;
    if (in >> status) return status;
    return std::nullopt;
}

std::optional<int> esperar_arquivo_fim(const fs::path& pasta, std::chrono::milliseconds limite) {
    auto ate = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < ate) {
        if (auto status = fim(pasta)) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

std::string caminho_unix(const fs::path& caminho) {
    using Conversor = char*(CDECL*)(const wchar_t*);
    // An export that only wine's kernel32 has, so its absence tells that the tests run elsewhere.
    // The string it returns is on the process heap, hence HeapFree below.
    static const auto converter = reinterpret_cast<Conversor>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!converter) throw std::runtime_error("os testes para Windows rodam sob o wine (cmake/wine-executar.sh)");
    char* unix = converter(fs::absolute(caminho).wstring().c_str());
    if (!unix) throw std::runtime_error("sem caminho Unix para " + caminho.string());
    std::string saida(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return saida;
}

void definir_ambiente(const std::string& nome, const std::optional<std::string>& valor) {
    // _wputenv_s changes the C runtime's copies and the process environment.
    _wputenv_s(largo(nome).c_str(), valor ? largo(*valor).c_str() : L"");
    // An empty value makes _wputenv_s remove the variable, so a variable that is set but empty has
    // to be put in the process environment directly.
    if (valor && valor->empty()) SetEnvironmentVariableW(largo(nome).c_str(), L"");
}

void adiantar_modificacao(const fs::path& caminho, int segundos) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file.
    HANDLE h = CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("não foi possível abrir " + caminho.string());
    FILETIME escrita{};
    bool ok = GetFileTime(h, nullptr, nullptr, &escrita);
    if (ok) {
        // The date comes as two 32-bit halves; joined, the sum carries from the low one into the
        // high one. 2 seconds add 20,000,000 units.
        ULARGE_INTEGER t{};
        t.LowPart = escrita.dwLowDateTime;
        t.HighPart = escrita.dwHighDateTime;
        t.QuadPart += static_cast<unsigned long long>(segundos) * 10'000'000ULL;  // 100 ns units
        escrita.dwLowDateTime = t.LowPart;
        escrita.dwHighDateTime = t.HighPart;
        ok = SetFileTime(h, nullptr, nullptr, &escrita);
    }
    CloseHandle(h);
    if (!ok) throw std::runtime_error("não foi possível mudar a data de " + caminho.string());
}

int iniciar(const std::vector<std::string>& args, const std::optional<fs::path>& saida) {
    const char* vigia = std::getenv("AGENTE_VIGIA_PID");
    if (!vigia) throw std::runtime_error("AGENTE_VIGIA_PID ausente: rode sob cmake/wine-executar.sh");
    fs::path pasta = pasta_temporaria();
    std::vector<std::string> linha{AGENTE_PYTHON,
                                   caminho_unix(fs::path(AGENTE_FONTE_DIR) / "tests" / "apoio" / "filho_unix.py"),
                                   caminho_unix(pasta),
                                   vigia,
                                   saida ? caminho_unix(*saida) : "/dev/null",
                                   "--"};
    linha.insert(linha.end(), args.begin(), args.end());
    std::string comando;
    for (const auto& a : linha) comando += (comando.empty() ? "" : " ") + citar(a);
    // CreateProcessW may write into the command line it is given, so it needs a buffer of its own
    // that can be changed.
    std::wstring comando_largo = largo(comando);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, comando_largo.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("não foi possível iniciar " + args.at(0));
    // The handles are not needed again: the end is learned from the folder, and an open handle
    // would keep the process object alive.
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    std::lock_guard trava(g_mutex);
    int id = g_proximo++;
    processos()[id] = pasta;
    return id;
}

bool terminou(int id) { return fim(pasta_de(id)).has_value(); }

int esperar_fim(int id) {
    // The bound grows with the tests' factor: 120 s become 240 s when AGENTE_TESTE_FATOR is 2.
    return esperar_arquivo_fim(pasta_de(id), prazo_teste(std::chrono::seconds(120))).value_or(-1);
}

void parar(int& id) {
    if (id <= 0) return;
    fs::path pasta = pasta_de(id);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // wait begins.
    std::ofstream(pasta / "parar") << "1";
    esperar_arquivo_fim(pasta, prazo_teste(std::chrono::seconds(15)));
    id = -1;
}

fs::path criar_pasta_unica(const fs::path& prefixo) {
    static std::mutex m;
    // Process id and tick count are mixed into the seed, to keep test binaries running side by
    // side from drawing the same names.
    static std::mt19937_64 aleatorio(std::random_device{}() ^ GetCurrentProcessId() ^
                                     static_cast<unsigned long long>(GetTickCount64()));
    std::lock_guard trava(m);
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        std::ostringstream aleatoria;
        aleatoria << std::hex << aleatorio();
        fs::path nome = prefixo;
        nome += aleatoria.str();
        fs::path caminho = fs::temp_directory_path() / nome;
        // create_directory gives false when the folder already exists, so a name in use leads to
        // another draw and a returned folder is always new.
        if (fs::create_directory(caminho)) return caminho;
    }
    throw std::runtime_error("não foi possível criar uma pasta temporária");
}

}  // namespace teste
