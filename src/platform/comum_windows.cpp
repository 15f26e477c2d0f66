/*
 * Converts text between UTF-8 and UTF-16, words system errors, writes whole buffers and renames
 * open files through the Win32 API. Both converters ask for the size first and then fill a string
 * of that size; the error text passes through the second one. The writer and the renamer report
 * failure as a Windows error code.
 */
#include "platform/comum_windows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace agente::plataforma::windows {

std::wstring largo(std::string_view texto) {
    if (texto.empty()) return {};
    // With an explicit length no closing NUL is counted, and with no flags bad bytes are replaced
    // rather than refused.
    int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring r(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n);
    return r;
}

std::string estreito(std::wstring_view texto) {
    if (texto.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string r(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n, nullptr, nullptr);
    return r;
}

std::string erro_do_sistema(DWORD codigo) {
    wchar_t* texto = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    std::string r;
    if (n > 0 && texto) r = estreito(std::wstring_view(texto, n));
    if (texto) LocalFree(texto);
    // System messages end in a line break: "Access is denied.\r\n" comes out as "Access is
    // denied".
    std::replace_if(
        r.begin(), r.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!r.empty() && (r.back() == ' ' || r.back() == '.')) r.pop_back();
    if (r.empty()) r = "erro " + std::to_string(codigo);
    return r;
}

DWORD escrever_tudo(HANDLE h, std::string_view dados) {
    while (!dados.empty()) {
        // WriteFile counts in 32 bits, so a longer buffer goes in pieces of at most 1 GiB.
        const DWORD bloco = static_cast<DWORD>(std::min<size_t>(dados.size(), 1u << 30));
        DWORD escritos = 0;
        if (!WriteFile(h, dados.data(), bloco, &escritos, nullptr)) return GetLastError();
        // A success that writes nothing would otherwise repeat this loop for ever.
        if (escritos == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return ERROR_WRITE_FAULT;
        }
        dados.remove_prefix(escritos);
    }
    return ERROR_SUCCESS;
}

DWORD renomear_aberto(HANDLE h, const std::filesystem::path& destino) {
    const std::wstring& nome = destino.native();
    const size_t bytes_nome = nome.size() * sizeof(wchar_t);
    std::vector<unsigned char> memoria(sizeof(FILE_RENAME_INFO) + bytes_nome + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(memoria.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    // In bytes and without the NUL: a name of 4 units gives 8, while the copy below moves 10.
    info->FileNameLength = static_cast<DWORD>(bytes_nome);
    std::memcpy(info->FileName, nome.c_str(), bytes_nome + sizeof(wchar_t));
    if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(memoria.size()))) return GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace agente::plataforma::windows
