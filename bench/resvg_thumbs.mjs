// Thumbnails with resvg (the npm package @resvg/resvg-js), one process for
// every file, for bench/thumbs.sh:
//   node resvg_thumbs.mjs NODE_MODULES_DIR SIZE OUT_DIR LIST_FILE
// LIST_FILE holds one input path a line; OUT_DIR/<file name>.png is written
// for each. Prints a line a file on stdout as it goes ("done\tMS\tCPU_MS\tPATH"
// or "failed\tPATH"), so that a caller can go on after a file that aborts
// the whole process (resvg panics on a few real files), then "ok=N failed=M
// median_ms=X cpu_ms=Y" (Y: the median CPU time of the process per file);
// failures on stderr.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync, writeSync } from 'node:fs';
import { basename, join } from 'node:path';
import { gunzipSync } from 'node:zlib';

const [modules, sizeText, outDir, listFile] = process.argv.slice(2);
if (!listFile) {
  console.error('usage: node resvg_thumbs.mjs NODE_MODULES_DIR SIZE OUT_DIR LIST_FILE');
  process.exit(2);
}
const require = createRequire(join(modules, 'resolve-from-here.js'));
const { Resvg } = require('@resvg/resvg-js');
const size = Number(sizeText);

let ok = 0;
let failed = 0;
const times = [];
const cpu = [];
for (const file of readFileSync(listFile, 'utf8').split('\n').filter(Boolean)) {
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  try {
    let data = readFileSync(file);
    if (data[0] === 0x1f && data[1] === 0x8b) data = gunzipSync(data);
    // The width is fitted; resvg-js knows the aspect ratio only after
    // parsing, and parsing twice would bill it double.
    // resvg-js loads every system font for each instance unless told not
    // to; like morvane, it is spared that for documents without text.
    const text = data.includes('<text') || data.includes(':text');
    const png = new Resvg(data, { fitTo: { mode: 'width', value: size }, font: { loadSystemFonts: text } })
      .render()
      .asPng();
    writeFileSync(join(outDir, basename(file) + '.png'), png);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    const used = process.cpuUsage(cpuStart);
    cpu.push((used.user + used.system) / 1e3);
    ++ok;
    writeSync(1, `done\t${times[times.length - 1].toFixed(3)}\t${cpu[cpu.length - 1].toFixed(3)}\t${file}\n`);
  } catch (e) {
    ++failed;
    console.error(`resvg: ${file}: ${String(e && e.message ? e.message : e).split('\n')[0]}`);
    writeSync(1, `failed\t${file}\n`);
  }
}
function median(values) {
  values.sort((a, b) => a - b);
  const mid = values.length >> 1;
  return values.length === 0 ? 0 : values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}
console.log(`ok=${ok} failed=${failed} median_ms=${median(times).toFixed(2)} cpu_ms=${median(cpu).toFixed(3)}`);
