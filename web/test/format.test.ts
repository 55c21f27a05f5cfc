import { describe, expect, it } from "vitest";
import { daysUntil, formatBytes, formatDuration, formatLatency, formatMoney, formatSpeed, usageRatio } from "../src/format";

describe("number formats", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1.0 MB"],
    [150 * 1024 * 1024, "150 MB"],
    [10 * 1024 ** 3, "10.0 GB"],
    [100 * 1024 ** 3, "100 GB"],
    [3 * 1024 ** 4, "3.0 TB"],
  ])("bytes %d → %s", (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  it("writes speeds per second", () => {
    expect(formatSpeed(0)).toBe("0 B/s");
    expect(formatSpeed(500000)).toBe("488 KB/s");
    expect(formatSpeed(2.5 * 1024 * 1024)).toBe("2.5 MB/s");
  });

  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [61.9, "01:01"],
    [3600, "1:00:00"],
    [3 * 3600 + 25 * 60 + 7, "3:25:07"],
    [86400 + 2 * 3600 + 3 * 60 + 4, "1d 02:03:04"],
    [-3, "00:00"],
  ])("duration %d s → %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it("writes latency, unknown as a dash", () => {
    expect(formatLatency(0)).toBe("–");
    expect(formatLatency(123.4)).toBe("123 ms");
  });

  it("writes the panel's cents as yuan", () => {
    expect(formatMoney(1250)).toBe("¥12.50");
    expect(formatMoney(0)).toBe("¥0.00");
  });

  it("counts days to an expiry, never below 0", () => {
    const now = Date.UTC(2026, 0, 1);
    expect(daysUntil(now / 1000 + 86400 * 30, now)).toBe(30);
    expect(daysUntil(now / 1000 + 3600, now)).toBe(1);
    expect(daysUntil(now / 1000 - 86400, now)).toBe(0);
  });

  it("bounds the plan's used share", () => {
    expect(usageRatio(50, 100)).toBe(0.5);
    expect(usageRatio(150, 100)).toBe(1);
    expect(usageRatio(0, 0)).toBe(0);
    expect(usageRatio(5, 0)).toBe(1);
  });
});
