#pragma once
// The agent's picture: the tray icon, and the application icons scaled from it.

#include <QImage>

namespace agente {

// The 64 x 64 printer picture of the icon.
QImage criar_icone();

}  // namespace agente
