import { describe, expect, it } from "vitest";
import { connectionReducer, initialConnection, type ConnectionEvent, type ConnectionState } from "../src/connection";

const run = (events: ConnectionEvent[], from: ConnectionState = initialConnection) =>
  events.reduce(connectionReducer, from);

describe("connection state machine", () => {
  it("walks the stages forward to connected, then back to off through a disconnect", () => {
    const connecting = run([{ type: "connect" }, { type: "stage", stage: "node" }, { type: "stage", stage: "checks" }]);
    expect(connecting).toEqual({ kind: "connecting", stage: "checks" });
    const connected = run([{ type: "connected" }], connecting);
    expect(connected).toEqual({ kind: "connected" });
    expect(run([{ type: "disconnect" }], connected)).toEqual({ kind: "disconnecting" });
    expect(run([{ type: "disconnect" }, { type: "disconnected" }], connected)).toEqual({ kind: "off" });
  });

  it("keeps the failure's words and allows a new attempt from there", () => {
    const failed = run([{ type: "connect" }, { type: "connectFailed", error: "node down" }]);
    expect(failed).toEqual({ kind: "failed", error: "node down" });
    expect(run([{ type: "connect" }], failed)).toEqual({ kind: "connecting", stage: "config" });
  });

  it("stays connected when the disconnect failed (the native side kept the connection)", () => {
    expect(run([{ type: "disconnect" }, { type: "disconnectFailed", error: "x" }], { kind: "connected" })).toEqual({
      kind: "connected",
    });
  });

  it.each<[string, ConnectionState, ConnectionEvent, ConnectionState]>([
    ["a second connect while connecting", { kind: "connecting", stage: "node" }, { type: "connect" }, { kind: "connecting", stage: "node" }],
    ["a stage going backwards", { kind: "connecting", stage: "checks" }, { type: "stage", stage: "config" }, { kind: "connecting", stage: "checks" }],
    ["a stage while off", { kind: "off" }, { type: "stage", stage: "node" }, { kind: "off" }],
    ["a late connect answer after a stats poll said off", { kind: "off" }, { type: "connected" }, { kind: "off" }],
    ["a disconnect while off", { kind: "off" }, { type: "disconnect" }, { kind: "off" }],
    ["a connect while connected", { kind: "connected" }, { type: "connect" }, { kind: "connected" }],
    ["a stats poll during a connect", { kind: "connecting", stage: "checks" }, { type: "stats", connected: false }, { kind: "connecting", stage: "checks" }],
    ["a stats poll during a disconnect", { kind: "disconnecting" }, { type: "stats", connected: true }, { kind: "disconnecting" }],
  ])("ignores %s", (_name, from, event, expected) => {
    expect(connectionReducer(from, event)).toEqual(expected);
  });

  it("clears a failure or a connection at sign-out", () => {
    expect(connectionReducer({ kind: "failed", error: "e" }, { type: "signedOut" })).toEqual({ kind: "off" });
    expect(connectionReducer({ kind: "connected" }, { type: "signedOut" })).toEqual({ kind: "off" });
  });

  it("follows the native side: a restored connection shows as connected, a lost one as off", () => {
    expect(connectionReducer({ kind: "off" }, { type: "stats", connected: true })).toEqual({ kind: "connected" });
    expect(connectionReducer({ kind: "failed", error: "e" }, { type: "stats", connected: true })).toEqual({ kind: "connected" });
    expect(connectionReducer({ kind: "connected" }, { type: "stats", connected: false })).toEqual({ kind: "off" });
    // A failure stays on screen while the native side reports nothing new.
    expect(connectionReducer({ kind: "failed", error: "e" }, { type: "stats", connected: false })).toEqual({ kind: "failed", error: "e" });
  });
});
