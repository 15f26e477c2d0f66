// Windows side of the platform layer: token protection.

#include "platform/plataforma.h"

#include <windows.h>
#include <dpapi.h>

#include "platform/base64.h"
#include "platform/comum_windows.h"

namespace agente::plataforma {

using windows::erro_do_sistema;
using windows::falha_sistema;

// DPAPI at machine scope: any account on this machine can unprotect, another
// machine cannot. The prefix names this form; every value of the
// "lorva-protegido:" family counts as protected, so a token protected
// elsewhere (on Linux, say) is never taken for a plain one.

namespace {

constexpr std::string_view FAMILIA_PROTEGIDO = "lorva-protegido:";
constexpr std::string_view PREFIXO_PROTEGIDO = "lorva-protegido:dpapi:1:";
// Ties the blob to this use: a blob that another program protected on this
// machine does not unprotect here.
constexpr std::string_view ENTROPIA = "lorva-agente/token/v1";

DATA_BLOB blob_de(std::string_view s) {
    return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

}  // namespace

Resultado<std::string> proteger(std::string_view texto) {
    if (texto.size() > 0x7FFFFFFF) return falha_sistema("não foi possível proteger o token: texto grande demais");
    DATA_BLOB entrada = blob_de(texto);
    DATA_BLOB entropia = blob_de(ENTROPIA);
    DATA_BLOB saida{};
    if (!CryptProtectData(&entrada, L"lorva-agente", &entropia, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
        return falha_sistema("não foi possível proteger o token: " + erro_do_sistema(GetLastError()));
    }
    std::string r = std::string(PREFIXO_PROTEGIDO) +
                    base64_codificar(std::string_view(reinterpret_cast<const char*>(saida.pbData), saida.cbData));
    LocalFree(saida.pbData);
    return r;
}

bool esta_protegido(std::string_view valor) { return valor.starts_with(FAMILIA_PROTEGIDO); }

std::optional<std::string> desproteger(std::string_view valor) {
    if (!valor.starts_with(PREFIXO_PROTEGIDO)) return std::nullopt;
    valor.remove_prefix(PREFIXO_PROTEGIDO.size());
    auto caixa = base64_decodificar(valor);
    if (!caixa || caixa->empty() || caixa->size() > 0x7FFFFFFF) return std::nullopt;
    DATA_BLOB entrada = blob_de(*caixa);
    DATA_BLOB entropia = blob_de(ENTROPIA);
    DATA_BLOB saida{};
    if (!CryptUnprotectData(&entrada, nullptr, &entropia, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
        return std::nullopt;
    }
    std::string texto(reinterpret_cast<const char*>(saida.pbData), saida.cbData);
    SecureZeroMemory(saida.pbData, saida.cbData);
    LocalFree(saida.pbData);
    return texto;
}

}  // namespace agente::plataforma
