// Modules on Windows: a module and the DLLs it needs come only from the
// executable's own folder and the system folder.

#include <windows.h>

#include <mutex>

#include "platform/comum_windows.h"
#include "platform/plataforma.h"

namespace agente::plataforma {

namespace {

constexpr DWORD BUSCA = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// For the whole process, so that whatever a module loads later (Qt's
// plugins, the interpreter's extension modules) follows the same rule.
void restringir_busca() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] { SetDefaultDllDirectories(BUSCA); });
}

}  // namespace

Resultado<Modulo> carregar_modulo(const std::filesystem::path& caminho, bool) {
    restringir_busca();
    HMODULE alca = LoadLibraryExW(caminho.c_str(), nullptr, BUSCA);
    if (!alca) {
        DWORD codigo = GetLastError();
        return windows::falha_sistema(utf8_de_caminho(caminho) + ": " + windows::erro_do_sistema(codigo));
    }
    return Modulo{alca};
}

std::optional<Modulo> biblioteca_do_sistema(const char* nome) {
    restringir_busca();
    HMODULE alca = LoadLibraryExW(windows::largo(nome).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!alca) return std::nullopt;
    return Modulo{alca};
}

void* simbolo(Modulo modulo, const char* nome) {
    if (!modulo.alca) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(modulo.alca), nome));
}

std::string arquivo_de_modulo(std::string_view nome) { return std::string(nome) + ".dll"; }

std::optional<std::filesystem::path> pasta_do_python_embutido() { return executavel().parent_path(); }

std::optional<std::filesystem::path> biblioteca_do_python_embutido() {
    return executavel().parent_path() / L"python311.dll";
}

std::filesystem::path executavel_do_python() {
    std::filesystem::path python = executavel().parent_path() / L"python.exe";
    std::error_code erro;
    return std::filesystem::is_regular_file(python, erro) ? python : std::filesystem::path{};
}

std::vector<std::string> plataformas_graficas_padrao() { return {"windows"}; }

// The C runtime's heap gives its free pages back by itself.
void devolver_memoria_livre() {}

}  // namespace agente::plataforma
