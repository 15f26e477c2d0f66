// The installer's custom action that gives the installed agent its token:
// deferred, run by Windows Installer under the system's account once the
// files are in place. Its CustomActionData is "{program}|{token}" (a path
// holds no "|"); the token reaches `lorva-agente --instalar-token` on its
// standard input, through a pipe that only the system's account may open:
// never on a command line, which every account can read, and never in a file.
// The program's message (which never holds the token) goes to the
// installer's log. A token the server refuses, or a server out of reach,
// leaves the token saved and the installation going on; a token that could
// not be saved fails it.

#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <string>

namespace {

// The program's statuses that leave the token saved (docs/administracao.md): the
// server accepted it, or refused it or could not be reached.
constexpr DWORD STATUS_ACEITO = 0;
constexpr DWORD STATUS_RECUSADO = 2;
// Only the system's account may open the pipes by name; the handles made
// here, and those the program inherits, need no access check.
constexpr const wchar_t* SDDL_SO_O_SISTEMA = L"D:P(A;;GA;;;SY)";

std::wstring propriedade(MSIHANDLE instalacao, const wchar_t* nome) {
    wchar_t vazio[1] = L"";
    DWORD tamanho = 0;
    if (MsiGetPropertyW(instalacao, nome, vazio, &tamanho) != ERROR_MORE_DATA) return L"";
    std::wstring valor(tamanho + 1, L'\0');
    tamanho = static_cast<DWORD>(valor.size());
    if (MsiGetPropertyW(instalacao, nome, valor.data(), &tamanho) != ERROR_SUCCESS) return L"";
    valor.resize(tamanho);
    return valor;
}

std::string utf8(const std::wstring& texto) {
    if (texto.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
    std::string saida(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), saida.data(), n, nullptr, nullptr);
    return saida;
}

std::wstring de_utf8(const std::string& texto) {
    if (texto.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
    std::wstring saida(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), saida.data(), n);
    return saida;
}

template <class Texto>
void apagar(Texto& texto) {
    if (!texto.empty()) SecureZeroMemory(texto.data(), texto.size() * sizeof(texto[0]));
    texto.clear();
}

// A line of the installer's log (the text is not formatted again).
void registrar(MSIHANDLE instalacao, const std::wstring& texto) {
    MSIHANDLE registro = MsiCreateRecord(1);
    MsiRecordSetStringW(registro, 0, L"[1]");
    MsiRecordSetStringW(registro, 1, texto.c_str());
    MsiProcessMessage(instalacao, INSTALLMESSAGE_INFO, registro);
    MsiCloseHandle(registro);
}

struct Canos {
    HANDLE entrada_filho = nullptr, entrada = nullptr;  // the program reads, this side writes
    HANDLE saida = nullptr, saida_filho = nullptr;      // the program writes, this side reads
    ~Canos() {
        for (HANDLE h : {entrada_filho, entrada, saida, saida_filho}) {
            if (h) CloseHandle(h);
        }
    }
    static void fechar(HANDLE& h) {
        if (h) CloseHandle(h);
        h = nullptr;
    }
};

bool abrir_canos(Canos& c) {
    PSECURITY_DESCRIPTOR descritor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(SDDL_SO_O_SISTEMA, SDDL_REVISION_1, &descritor,
                                                              nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES atributos{sizeof(atributos), descritor, TRUE};
    bool ok = CreatePipe(&c.entrada_filho, &c.entrada, &atributos, 0) &&
              CreatePipe(&c.saida, &c.saida_filho, &atributos, 0) &&
              SetHandleInformation(c.entrada, HANDLE_FLAG_INHERIT, 0) &&
              SetHandleInformation(c.saida, HANDLE_FLAG_INHERIT, 0);
    LocalFree(descritor);
    return ok;
}

bool escrever_tudo(HANDLE destino, const std::string& texto) {
    size_t feito = 0;
    while (feito < texto.size()) {
        DWORD n = 0;
        if (!WriteFile(destino, texto.data() + feito, static_cast<DWORD>(texto.size() - feito), &n, nullptr)) {
            return false;
        }
        feito += n;
    }
    return true;
}

std::string ler_tudo(HANDLE origem) {
    std::string texto;
    char bloco[512];
    DWORD n = 0;
    while (ReadFile(origem, bloco, sizeof(bloco), &n, nullptr) && n > 0) texto.append(bloco, n);
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
    return texto;
}

// Runs the program with the token on its standard input; its status, or
// nothing when it could not be started. `mensagem` gets what it wrote.
bool rodar(const std::wstring& programa, std::string& token, std::string& mensagem, DWORD& status) {
    Canos c;
    if (!abrir_canos(c)) return false;
    STARTUPINFOW inicio{};
    inicio.cb = sizeof(inicio);
    inicio.dwFlags = STARTF_USESTDHANDLES;
    inicio.hStdInput = c.entrada_filho;
    inicio.hStdOutput = c.saida_filho;
    inicio.hStdError = c.saida_filho;
    std::wstring linha = L"\"" + programa + L"\" --instalar-token";
    PROCESS_INFORMATION processo{};
    if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &inicio, &processo)) {
        return false;
    }
    Canos::fechar(c.entrada_filho);
    Canos::fechar(c.saida_filho);
    token += "\n";
    // A program that stops reading (an input too long) ends, and the write
    // then fails: nothing waits for ever.
    escrever_tudo(c.entrada, token);
    apagar(token);
    Canos::fechar(c.entrada);
    mensagem = ler_tudo(c.saida);
    WaitForSingleObject(processo.hProcess, INFINITE);
    GetExitCodeProcess(processo.hProcess, &status);
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    return true;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall InstalarToken(MSIHANDLE instalacao) {
    std::wstring dados = propriedade(instalacao, L"CustomActionData");
    // Windows keeps the data of a deferred action out of the session; wine's
    // msiexec leaves it there, and writes it into a verbose log at the end.
    MsiSetPropertyW(instalacao, L"CustomActionData", L"");
    const size_t barra = dados.find(L'|');
    if (barra == std::wstring::npos) {
        apagar(dados);
        registrar(instalacao, L"lorva-agente --instalar-token: dados da ação incompletos");
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring programa = dados.substr(0, barra);
    std::wstring token_largo = dados.substr(barra + 1);
    apagar(dados);
    std::string token = utf8(token_largo);
    apagar(token_largo);

    std::string mensagem;
    DWORD status = 0;
    const bool rodou = rodar(programa, token, mensagem, status);
    const DWORD erro = GetLastError();
    apagar(token);
    if (!rodou) {
        registrar(instalacao, L"lorva-agente --instalar-token: não foi possível iniciar " + programa + L" (erro " +
                                  std::to_wstring(erro) + L")");
        return ERROR_INSTALL_FAILURE;
    }
    registrar(instalacao,
              L"lorva-agente --instalar-token: " + de_utf8(mensagem) + L" (status " + std::to_wstring(status) + L")");
    return (status == STATUS_ACEITO || status == STATUS_RECUSADO) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
