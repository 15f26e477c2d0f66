#pragma once
// The outcome of a flow the windows start (save and test, check and update),
// as the window shows it: a text and its tone. The flows decide both; the
// window only paints them.

#include <functional>
#include <string>

namespace agente {

enum class Tom {
    Andamento,  // a step under way ("Conectando...")
    Sucesso,
    Aviso,  // nothing was done, and nothing went wrong
    Erro,
    Atencao,  // the user must do something first: shown in a message box
};

struct Desfecho {
    Tom tom;
    std::string texto;
    bool operator==(const Desfecho&) const = default;
};

// Shows a step under way while the flow goes on.
using MostrarAndamento = std::function<void(const Desfecho&)>;

}  // namespace agente
