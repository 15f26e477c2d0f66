// Build-time tool: writes the application icon at the theme's usual sizes,
// scaled from the tray icon's own picture.
//   gerar_icones PASTA LADO...   writes PASTA/LADO.png for each LADO
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tray/icone.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "uso: %s PASTA LADO...\n", argv[0]);
        return 2;
    }
    const QImage original = agente::criar_icone();
    for (int i = 2; i < argc; ++i) {
        char* fim = nullptr;
        const long lado = std::strtol(argv[i], &fim, 10);
        if (fim == argv[i] || *fim != '\0' || lado < 1 || lado > 1024) {
            std::fprintf(stderr, "lado inválido: %s\n", argv[i]);
            return 2;
        }
        // Whole multiples keep the rectangles' edges sharp; smaller sizes are averaged.
        const auto modo = lado % original.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
        const QImage imagem =
            lado == original.width() ? original : original.scaled(int(lado), int(lado), Qt::IgnoreAspectRatio, modo);
        const QString arquivo = QString::fromLocal8Bit(argv[1]) + "/" + QString::number(lado) + ".png";
        if (!imagem.save(arquivo, "PNG")) {
            std::fprintf(stderr, "não foi possível gravar %s\n", arquivo.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
