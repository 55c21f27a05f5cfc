// The connect button's state machine. The page walks its own stages
// (configuration, node, checks); the native connect call proves the node and
// the local proxy before the desktop's proxy changes, and the live
// statistics poll keeps the state honest when the native side changed it
// (a restore at start-up, a disconnect elsewhere).

export type Stage = "config" | "node" | "checks";

export type ConnectionState =
  | { kind: "off" }
  | { kind: "connecting"; stage: Stage }
  | { kind: "connected" }
  | { kind: "disconnecting" }
  | { kind: "failed"; error: string };

export type ConnectionEvent =
  | { type: "connect" }
  | { type: "stage"; stage: Stage }
  | { type: "connected" }
  | { type: "connectFailed"; error: string }
  | { type: "disconnect" }
  | { type: "disconnected" }
  | { type: "disconnectFailed"; error: string }
  | { type: "stats"; connected: boolean }
  | { type: "signedOut" };

export const initialConnection: ConnectionState = { kind: "off" };

const STAGE_ORDER: Stage[] = ["config", "node", "checks"];

export function stageIndex(stage: Stage): number {
  return STAGE_ORDER.indexOf(stage);
}

export function connectionReducer(state: ConnectionState, event: ConnectionEvent): ConnectionState {
  switch (event.type) {
    case "connect":
      return state.kind === "off" || state.kind === "failed" ? { kind: "connecting", stage: "config" } : state;
    case "stage":
      // Stages only move forward, and only while connecting.
      if (state.kind !== "connecting" || stageIndex(event.stage) < stageIndex(state.stage)) return state;
      return { kind: "connecting", stage: event.stage };
    case "connected":
      return state.kind === "connecting" ? { kind: "connected" } : state;
    case "connectFailed":
      return state.kind === "connecting" ? { kind: "failed", error: event.error } : state;
    case "disconnect":
      return state.kind === "connected" ? { kind: "disconnecting" } : state;
    case "disconnected":
      return state.kind === "disconnecting" ? { kind: "off" } : state;
    case "disconnectFailed":
      // The native side left the connection as it was: still connected.
      return state.kind === "disconnecting" ? { kind: "connected" } : state;
    case "signedOut":
      // The sign-out stopped the connection first; nothing of it stays on screen.
      return { kind: "off" };
    case "stats":
      // A poll answered while a connect or disconnect runs says nothing yet.
      if (state.kind === "connecting" || state.kind === "disconnecting") return state;
      if (event.connected && state.kind !== "connected") return { kind: "connected" };
      if (!event.connected && state.kind === "connected") return { kind: "off" };
      return state;
  }
}

export function isBusy(state: ConnectionState): boolean {
  return state.kind === "connecting" || state.kind === "disconnecting";
}
