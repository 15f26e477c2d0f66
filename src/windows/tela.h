#pragma once
// Whether a window can be shown at all, answered without Qt: the agent asks
// this before it loads its windows, so that a process that will never show
// one does not pay for the GUI libraries.

#include <optional>
#include <string>
#include <vector>

namespace agente::janelas {

// Why no window can be shown with the platform Qt would pick now, or nothing
// when one can. Does not create anything.
std::optional<std::string> motivo_sem_tela();

// The platforms Qt will try, in order (QT_QPA_PLATFORM's list, or the
// system's default).
std::vector<std::string> plataformas_candidatas();

// Whether a notification area is there now, for the first platform that has
// a display: on X11 an XEmbed tray (the owner of _NET_SYSTEM_TRAY_S{screen})
// or, on X11 and Wayland, a StatusNotifierWatcher on the session bus with a
// host registered. Asked of the display and the bus each time (Qt asks the
// bus once per process and keeps the answer). Nothing on every other
// platform, and without a display: there no area can come later.
std::optional<bool> area_de_notificacao();

}  // namespace agente::janelas
