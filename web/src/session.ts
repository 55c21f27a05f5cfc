// One sign-in and the panel calls made with it. The panel answers 403 to a
// sign-in it no longer honours (expired after its year, or revoked by a
// password change elsewhere); the first such answer to any call ends the
// session once, and nothing more is sent with that sign-in.
import { PanelError, panel } from "./api";

/** The panel's answer to a sign-in it no longer honours. */
export function sessionRefused(error: unknown): boolean {
  return error instanceof PanelError && error.status === 403;
}

/** What a signed-in call fails with once its sign-in is gone. */
export class SessionExpiredError extends Error {
  constructor() {
    super("session expired");
    this.name = "SessionExpiredError";
  }
}

type SignedInCalls = Omit<typeof panel, "login">;
type WithoutAuth<F> = F extends (auth: string, ...rest: infer A) => Promise<infer R> ? (...rest: A) => Promise<R> : never;

/** The signed-in panel calls with the sign-in filled in. */
export type Session = { readonly auth: string } & { readonly [K in keyof SignedInCalls]: WithoutAuth<SignedInCalls[K]> };

/**
 * The panel calls of the sign-in `auth`. `onEnded` runs once, on the first
 * refusal; from then on every call fails with SessionExpiredError unsent.
 */
export function openSession(auth: string, onEnded: (session: Session) => void, calls: SignedInCalls = panel): Session {
  let ended = false;
  const session: Record<string, unknown> = { auth };
  for (const [name, call] of Object.entries(calls) as [string, (auth: string, ...rest: unknown[]) => Promise<unknown>][]) {
    if (name === "login") continue;
    session[name] = async (...rest: unknown[]) => {
      if (ended) throw new SessionExpiredError();
      try {
        return await call(auth, ...rest);
      } catch (error) {
        if (!sessionRefused(error)) throw error;
        if (!ended) {
          ended = true;
          onEnded(session as Session);
        }
        throw new SessionExpiredError();
      }
    };
  }
  return session as Session;
}
