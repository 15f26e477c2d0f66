#!/usr/bin/python3
"""The reference tray agent, for the tray-memory row of the benchmark: the
agent's tray mode written plainly with PyQt6.

Imports pysnmp.hlapi, reads config.ini from the data folder that PROGRAMDATA
places, shows the same icon (the 64 x 64 printer) and the same menu in the
notification area, and runs the cycles of referencia.py (download over HTTPS
trusting only --ca, minisign check, atomic cache write, compile, exec,
run_cycle) on a worker thread, each line the core logs becoming the status
entry, then waits for the interval, as the agent does.

    bandeja_referencia.py --chave-pub minisign.pub --ca ca.pem
"""

import configparser
import os
import ssl
import sys
import threading
import time

import pysnmp.hlapi  # noqa: F401  (the floor both programs pay)
from PyQt6.QtCore import QTimer
from PyQt6.QtGui import QAction, QColor, QIcon, QImage, QPixmap
from PyQt6.QtWidgets import QApplication, QMenu, QSystemTrayIcon

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import referencia  # noqa: E402

FUNDO = "#0c1124"
PARTES = ((20, 12, 44, 22, "#94a3b8"), (12, 22, 52, 44, "#22d3ee"), (20, 44, 44, 54, "#e2e8f0"))


def criar_icone():
    imagem = QImage(64, 64, QImage.Format.Format_RGB32)
    imagem.fill(QColor(FUNDO))
    for esquerda, topo, direita, base, cor in PARTES:
        rgb = QColor(cor).rgb()
        for y in range(topo, base + 1):
            for x in range(esquerda, direita + 1):
                imagem.setPixel(x, y, rgb)
    return imagem


class Estado:
    def __init__(self):
        self.texto = "Iniciando..."
        self.parar = threading.Event()
        self.coletar_agora = threading.Event()


def trabalhar(estado, argumentos, pasta):
    contexto = ssl.create_default_context(cafile=argumentos.ca)
    chave = referencia.chave_publica(argumentos.chave_pub)

    def log(linha):
        estado.texto = linha

    while not estado.parar.is_set():
        cfg = configparser.ConfigParser(interpolation=None)
        cfg.read(os.path.join(pasta, "config.ini"), encoding="utf-8")
        intervalo = cfg.getint("coleta", "intervalo_min", fallback=60)
        opcoes = referencia.opcoes_da_config(cfg, pasta)
        estado.texto = "Coletando..."
        try:
            resultado = referencia.ciclo(opcoes, contexto, chave, log)
            estado.texto = "%s — %s enviada(s)" % (time.strftime("%H:%M"), resultado.get("enviados", 0))
        except Exception as e:  # noqa: BLE001  (the loop reports every failure)
            estado.texto = "Erro: %s" % e
        for _ in range(max(intervalo, 1) * 30):
            if estado.coletar_agora.wait(2):
                estado.coletar_agora.clear()
                break


def main():
    argumentos = referencia.argumentos_de_execucao()
    pasta = os.path.join(os.environ["PROGRAMDATA"], referencia.PASTA)

    app = QApplication(["lorva-agente"])
    app.setQuitOnLastWindowClosed(False)
    estado = Estado()
    menu = QMenu()
    status = menu.addAction(estado.texto)
    status.setEnabled(False)
    menu.addAction("Coletar agora").triggered.connect(estado.coletar_agora.set)
    menu.addSeparator()
    menu.addAction("Configurações...")
    menu.addAction("Sobre / Ajuda")
    menu.addSeparator()
    sair = QAction("Sair", menu)
    menu.addAction(sair)

    icone = QSystemTrayIcon()
    icone.setToolTip("LORVA Print Agente v2.0")
    icone.setIcon(QIcon(QPixmap.fromImage(criar_icone())))
    icone.setContextMenu(menu)

    def atualizar():
        if status.text() != estado.texto:
            status.setText(estado.texto)

    def terminar():
        estado.parar.set()
        estado.coletar_agora.set()
        icone.hide()
        app.quit()

    sair.triggered.connect(terminar)
    menu.aboutToShow.connect(atualizar)
    relogio = QTimer()
    relogio.timeout.connect(atualizar)
    relogio.start(1000)

    threading.Thread(target=trabalhar, args=(estado, argumentos, pasta), daemon=True).start()
    icone.show()
    return app.exec()


if __name__ == "__main__":
    sys.exit(main())
