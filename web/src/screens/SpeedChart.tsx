// The last minute of download and upload speed as two lines; the scale
// follows the largest value shown.
interface Props {
  down: number[];
  up: number[];
  length: number;
  label: string;
}

const WIDTH = 240;
const HEIGHT = 44;

export function chartPoints(values: number[], length: number, max: number): string {
  const step = WIDTH / Math.max(1, length - 1);
  const offset = length - values.length;
  return values
    .map((v, i) => {
      const x = (offset + i) * step;
      const y = HEIGHT - 2 - (max > 0 ? (v / max) * (HEIGHT - 4) : 0);
      return `${x.toFixed(1)},${y.toFixed(1)}`;
    })
    .join(" ");
}

export function SpeedChart({ down, up, length, label }: Props) {
  const max = Math.max(1, ...down, ...up);
  return (
    <svg class="chart" viewBox={`0 0 ${WIDTH} ${HEIGHT}`} preserveAspectRatio="none" role="img" aria-label={label}>
      <line x1="0" y1={HEIGHT - 1} x2={WIDTH} y2={HEIGHT - 1} class="chart-base" />
      {down.length > 1 && <polyline points={chartPoints(down, length, max)} class="chart-down" />}
      {up.length > 1 && <polyline points={chartPoints(up, length, max)} class="chart-up" />}
    </svg>
  );
}
