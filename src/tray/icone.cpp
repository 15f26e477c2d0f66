#include "tray/icone.h"

#include <QColor>

#include "windows/paleta.h"

namespace agente {

namespace {

// The printer: background, then the sheet going in, the body and the printed
// sheet, each later one covering the earlier where they meet. Both corners
// belong to a rectangle.
struct Retangulo {
    int esquerda, topo, direita, base;
    const char* cor;
};
constexpr Retangulo PARTES_DO_ICONE[] = {
    {20, 12, 44, 22, paleta::TEXTO_DIM},
    {12, 22, 52, 44, paleta::AZUL},
    {20, 44, 44, 54, paleta::TEXTO},
};
constexpr int LADO_DO_ICONE = 64;

}  // namespace

QImage criar_icone() {
    QImage imagem(LADO_DO_ICONE, LADO_DO_ICONE, QImage::Format_RGB32);
    imagem.fill(QColor(paleta::FUNDO));
    for (const Retangulo& r : PARTES_DO_ICONE) {
        const QRgb cor = QColor(r.cor).rgb();
        for (int y = r.topo; y <= r.base; ++y)
            for (int x = r.esquerda; x <= r.direita; ++x) imagem.setPixel(x, y, cor);
    }
    return imagem;
}

}  // namespace agente
