// Windows side of the platform layer: the environment, paths, the executable,
// the host name and the local time. Texts cross the Win32 API as UTF-16 (the
// W functions) and are UTF-8 everywhere else in the agent.

#include "platform/plataforma.h"

#include <windows.h>

#include <ctime>

#include "platform/comum_windows.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

const char* const FIM_DE_LINHA = "\r\n";

using windows::estreito;
using windows::largo;

std::optional<std::string> variavel_ambiente(const char* nome) {
    const std::wstring nome_largo = largo(nome);
    std::wstring valor(256, L'\0');
    for (;;) {
        // A return of 0 means either a failure or an empty value. The error is cleared first so
        // that an older one isn't taken for this call's.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(nome_largo.c_str(), valor.data(), static_cast<DWORD>(valor.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success n leaves out the terminating zero. A value of 300 characters returns 301 on
        // the first pass and 300 on the second; the loop also covers a value that grows in
        // between.
        if (n < valor.size()) {
            valor.resize(n);
            return estreito(valor);
        }
        valor.resize(n);  // n counts the terminating zero here
    }
}

fs::path caminho_de_utf8(std::string_view texto) { return fs::path(largo(texto)); }

std::string utf8_de_caminho(const fs::path& caminho) { return estreito(caminho.native()); }

fs::path executavel() {
    std::wstring caminho(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, caminho.data(), static_cast<DWORD>(caminho.size()));
        if (n == 0) return {};
        // A path that doesn't fit is cut and n equals the buffer's size, with no word of the size
        // needed; hence the doubling, from 260 up to 33280, before giving up.
        if (n < caminho.size()) {
            caminho.resize(n);
            return fs::path(caminho);
        }
        if (caminho.size() >= 32768) return {};
        caminho.resize(caminho.size() * 2);
    }
}

std::string hora_local(const char* formato) {
    return hora_local_em(formato, static_cast<long long>(std::time(nullptr)) * 1000);
}

std::string hora_local_em(const char* formato, long long ms) {
    std::time_t agora = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    char texto[64] = {};
    // The Microsoft localtime_s takes the result first and returns 0 on success; otherwise the
    // text stays empty.
    if (localtime_s(&local, &agora) == 0) std::strftime(texto, sizeof texto, formato, &local);
    return texto;
}

void preparar_fuso_horario() { _tzset(); }

std::string nome_do_computador() {
    // The DNS name is tried first because the NetBIOS one is limited to 15 characters.
    for (auto formato : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        DWORD n = 0;
        // This call only asks for the size, terminating zero included; the next one sets n to the
        // length without it. A name of 4 characters gives 5, then 4.
        GetComputerNameExW(formato, nullptr, &n);
        if (n == 0) continue;
        std::wstring nome(n, L'\0');
        if (GetComputerNameExW(formato, nome.data(), &n) && n > 0) {
            nome.resize(n);
            return estreito(nome);
        }
    }
    return {};
}

}  // namespace agente::plataforma
