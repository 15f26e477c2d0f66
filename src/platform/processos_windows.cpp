// Windows side of the platform layer: starting a program.

#include "platform/plataforma.h"

#include <windows.h>

#include "platform/comum_windows.h"
#include "platform/plataforma_windows.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

using windows::erro_do_sistema;
using windows::falha_sistema;
using windows::largo;

namespace windows {

std::wstring argumento_citado(std::wstring_view argumento) {
    if (!argumento.empty() && argumento.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argumento);
    }
    // Backslashes are literal except before a quote: there, and before the
    // closing quote, each one is doubled.
    std::wstring r = L"\"";
    size_t barras = 0;
    for (wchar_t c : argumento) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        if (c == L'"') {
            r.append(barras * 2 + 1, L'\\');
        } else {
            r.append(barras, L'\\');
        }
        barras = 0;
        r += c;
    }
    r.append(barras * 2, L'\\');
    r += L'"';
    return r;
}

}  // namespace windows

ResultadoVazio iniciar_processo(const fs::path& programa, const std::string& argumento) {
    // The program's own name is read up to the next quote, without escapes;
    // a Windows path cannot hold a quote.
    std::wstring linha = L"\"" + programa.native() + L"\" " + windows::argumento_citado(largo(argumento));
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    // No handles inherited, no console window (a console program gets a
    // hidden console of its own, so Ctrl-C here does not reach it), and out
    // of this process's job where the job allows it, so that the child
    // outlives its parent.
    const DWORD base = CREATE_NO_WINDOW;
    BOOL ok = CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, base | CREATE_BREAKAWAY_FROM_JOB,
                             nullptr, nullptr, &inicio, &processo);
    DWORD codigo = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && codigo == ERROR_ACCESS_DENIED) {
        ok = CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, base, nullptr, nullptr, &inicio,
                            &processo);
        codigo = ok ? ERROR_SUCCESS : GetLastError();
    }
    if (!ok) {
        return falha_sistema("não foi possível iniciar " + utf8_de_caminho(programa) + ": " + erro_do_sistema(codigo));
    }
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    return Nada{};
}

}  // namespace agente::plataforma
