// Thumbnails with resvg (the npm package @resvg/resvg-js), one process for
// every file, for bench/thumbs.sh:
//   node resvg_thumbs.mjs NODE_MODULES_DIR SIZE OUT_DIR LIST_FILE
// LIST_FILE holds one input path a line; OUT_DIR/<file name>.png is written
// for each. Prints "ok=N failed=M median_ms=X" on stdout, failures on stderr.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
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
for (const file of readFileSync(listFile, 'utf8').split('\n').filter(Boolean)) {
  const start = process.hrtime.bigint();
  try {
    let data = readFileSync(file);
    if (data[0] === 0x1f && data[1] === 0x8b) data = gunzipSync(data);
    // The width is fitted; resvg-js knows the aspect ratio only after
    // parsing, and parsing twice would bill it double.
    const png = new Resvg(data, { fitTo: { mode: 'width', value: size } }).render().asPng();
    writeFileSync(join(outDir, basename(file) + '.png'), png);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    ++ok;
  } catch (e) {
    ++failed;
    console.error(`resvg: ${file}: ${String(e && e.message ? e.message : e).split('\n')[0]}`);
  }
}
times.sort((a, b) => a - b);
const mid = times.length >> 1;
const median = times.length === 0 ? 0 : times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
console.log(`ok=${ok} failed=${failed} median_ms=${median.toFixed(2)}`);
