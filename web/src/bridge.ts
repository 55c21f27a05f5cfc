// The page's one road to the native side: a command posted to "nativeBridge"
// with an id; the native side answers once by calling
// window.__nativeBridgeResolve(id, value) or __nativeBridgeReject(id, message).

type Pending = { resolve: (value: unknown) => void; reject: (error: Error) => void };

interface MessageHandler {
  postMessage(body: unknown): void;
}

declare global {
  interface Window {
    __nativeBridgeResolve?: (id: string, value: unknown) => void;
    __nativeBridgeReject?: (id: string, message: string) => void;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    omraShell?: { callNative: typeof callNative };
  }
}

const pending = new Map<string, Pending>();
let nextId = 1;

/** An error the native side sent back: only its description crosses the bridge. */
export class NativeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NativeError";
  }
}

function handler(name: string): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.[name];
}

export function installBridge(): void {
  window.__nativeBridgeResolve = (id, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.resolve(value);
  };
  window.__nativeBridgeReject = (id, message) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.reject(new NativeError(String(message)));
  };
  window.omraShell = { callNative };
}

export function callNative<T = unknown>(name: string, args: unknown[] = []): Promise<T> {
  const bridge = handler("nativeBridge");
  if (!bridge) return Promise.reject(new NativeError("native bridge unavailable"));
  const id = "page-" + nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    bridge.postMessage({ id, name, args });
  });
}

/** One line for the diagnostic log (redacted by the native side). */
export function logNative(message: string): void {
  handler("nativeLog")?.postMessage({ message: "native.page." + message });
}
