// Build-time tool: writes the application icon at the sizes asked for,
// scaled from the tray icon's own picture.
//   gerar_icones PASTA LADO...         writes PASTA/LADO.png for each LADO
//   gerar_icones --ico ARQUIVO LADO... writes one Windows icon holding every LADO
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tray/icone.h"

namespace {

std::optional<int> ler_lado(const char* texto) {
    char* fim = nullptr;
    const long lado = std::strtol(texto, &fim, 10);
    // An icon's directory gives a side in one byte, 0 meaning 256.
    if (fim == texto || *fim != '\0' || lado < 1 || lado > 256) return std::nullopt;
    return int(lado);
}

QImage em_escala(const QImage& original, int lado) {
    if (lado == original.width()) return original;
    // Whole multiples keep the rectangles' edges sharp; smaller sizes are averaged.
    const auto modo = lado % original.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    return original.scaled(lado, lado, Qt::IgnoreAspectRatio, modo);
}

std::optional<QByteArray> png(const QImage& imagem) {
    QByteArray dados;
    QBuffer buffer(&dados);
    buffer.open(QIODevice::WriteOnly);
    if (!imagem.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG")) return std::nullopt;
    return dados;
}

void acrescentar(QByteArray& destino, std::uint32_t valor, int bytes) {
    for (int i = 0; i < bytes; ++i) destino.append(char((valor >> (8 * i)) & 0xff));
}

// An .ico of PNG images (Windows Vista and later): the header, one directory
// entry per image, then the images.
std::optional<QByteArray> icone_windows(const QImage& original, const std::vector<int>& lados) {
    std::vector<QByteArray> imagens;
    for (int lado : lados) {
        auto dados = png(em_escala(original, lado));
        if (!dados) return std::nullopt;
        imagens.push_back(*dados);
    }
    QByteArray ico;
    acrescentar(ico, 0, 2);
    acrescentar(ico, 1, 2);
    acrescentar(ico, std::uint32_t(lados.size()), 2);
    std::uint32_t posicao = 6 + 16 * std::uint32_t(lados.size());
    for (size_t i = 0; i < lados.size(); ++i) {
        acrescentar(ico, std::uint32_t(lados[i] % 256), 1);
        acrescentar(ico, std::uint32_t(lados[i] % 256), 1);
        acrescentar(ico, 0, 2);   // no palette, reserved
        acrescentar(ico, 1, 2);   // planes
        acrescentar(ico, 32, 2);  // bits per pixel
        acrescentar(ico, std::uint32_t(imagens[i].size()), 4);
        acrescentar(ico, posicao, 4);
        posicao += std::uint32_t(imagens[i].size());
    }
    for (const QByteArray& imagem : imagens) ico.append(imagem);
    return ico;
}

bool gravar(const QString& arquivo, const QByteArray& dados) {
    QFile f(arquivo);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(dados) == dados.size() && f.flush();
}

}  // namespace

int main(int argc, char** argv) {
    const bool ico = argc > 1 && std::string(argv[1]) == "--ico";
    const int primeiro_lado = ico ? 3 : 2;
    if (argc <= primeiro_lado) {
        std::fprintf(stderr, "uso: %s PASTA LADO...\n     %s --ico ARQUIVO LADO...\n", argv[0], argv[0]);
        return 2;
    }
    std::vector<int> lados;
    for (int i = primeiro_lado; i < argc; ++i) {
        const auto lado = ler_lado(argv[i]);
        if (!lado) {
            std::fprintf(stderr, "lado inválido: %s\n", argv[i]);
            return 2;
        }
        lados.push_back(*lado);
    }
    const QImage original = agente::criar_icone();
    const QString destino = QString::fromLocal8Bit(argv[primeiro_lado - 1]);
    if (ico) {
        const auto dados = icone_windows(original, lados);
        if (!dados || !gravar(destino, *dados)) {
            std::fprintf(stderr, "não foi possível gravar %s\n", destino.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    }
    for (int lado : lados) {
        const QString arquivo = destino + "/" + QString::number(lado) + ".png";
        if (!em_escala(original, lado).save(arquivo, "PNG")) {
            std::fprintf(stderr, "não foi possível gravar %s\n", arquivo.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
