// Labels of the BIOS card and the step-by-step BIOS guide, [Spanish, English] per key.
import { addLabels } from '../i18n.js';

addLabels({
  'bios.card': ['BIOS de la placa', 'Board BIOS'],
  'bios.version': ['Versión', 'Version'],
  'bios.date': ['Fecha', 'Date'],
  'bios.latest': ['Más reciente del fabricante', "Maker's newest"],
  'bios.latest.none': ['Sin confirmar', 'Not confirmed'],
  'bios.link': ['Ver BIOS de tu placa', "See your board's BIOS"],
  'bios.manual': ['Buscar el manual', 'Look up the manual'],
  'bios.reboot': ['Reiniciar a la BIOS', 'Restart into the BIOS'],
  'bios.reboot.confirm': ['Windows se reiniciará en 5 segundos y entrará a la configuración de la BIOS (UEFI). Guarda tu trabajo antes.', 'Windows will restart in 5 seconds into the BIOS (UEFI) setup. Save your work first.'],
  'bios.reboot.legacy': ['Tu Windows arranca en modo heredado: entra a la BIOS con la tecla al encender.', 'Your Windows starts in legacy mode: enter the BIOS with the key at power-on.'],
  'bios.opened': ['Abierto.', 'Opened.'],
  'bios.tabs': ['Menús de la BIOS', 'BIOS menus'],
  'bios.value': ['Elige: {value}', 'Choose: {value}'],
  'bios.for': ['Para {board} · procesador {platform}', 'For {board} · {platform} processor'],
});
