// The page: session, connection, nodes and statistics, and the screen the
// user is on. Native commands go through the bridge; the panel through the relay.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import { callNative, logNative, NativeError } from "./bridge";
import { nodeDelay, panel, type SubscribeData } from "./api";
import { connectionReducer, initialConnection, type Stage } from "./connection";
import { errorText } from "./error_text";
import { parseLanguage, translator, type Language } from "./i18n";
import { openSession, SessionExpiredError, type Session } from "./session";
import { EMPTY_STATS, HISTORY_LENGTH, serversFrom, type Bootstrap, type Mode, type Screen, type Servers, type Stats } from "./state";
import { SignIn } from "./screens/SignIn";
import { Home } from "./screens/Home";
import { Nodes } from "./screens/Nodes";
import { Account } from "./screens/Account";
import { Settings } from "./screens/Settings";
import { coreUpdateNotice } from "./coreVersion";

const LANGUAGE_KEY = "omra.language";

function storedLanguage(): Language {
  try {
    return parseLanguage(window.localStorage.getItem(LANGUAGE_KEY));
  } catch {
    return "zh-CN";
  }
}

export function App() {
  const [language, setLanguageState] = useState<Language>(storedLanguage);
  const t = useMemo(() => translator(language), [language]);
  const [bootstrap, setBootstrap] = useState<Bootstrap | null>(null);
  const [session, setSession] = useState<Session | null>(null);
  const [restoring, setRestoring] = useState(true);
  const [screen, setScreen] = useState<Screen>("home");
  const [subscription, setSubscription] = useState<SubscribeData | null>(null);
  const [servers, setServers] = useState<Servers | null>(null);
  const [serversLoading, setServersLoading] = useState(false);
  const [connection, dispatch] = useReducer(connectionReducer, initialConnection);
  const [stats, setStats] = useState<Stats>(EMPTY_STATS);
  const [history, setHistory] = useState<{ down: number[]; up: number[] }>({ down: [], up: [] });
  const [mode, setMode] = useState<Mode>("rule");
  const [banner, setBanner] = useState<string | null>(null);
  const [delays, setDelays] = useState<Record<string, number | null>>({});
  const connectionRef = useRef(connection);
  connectionRef.current = connection;
  // The live session, read by answers that arrive after it may have ended.
  const sessionRef = useRef<Session | null>(null);
  // What a sign-in is still fetching (the subscription, the configuration, the
  // nodes); a connect waits for it, or it would find no subscription yet.
  const preparingRef = useRef<Promise<Servers | null>>(Promise.resolve(null));

  useEffect(() => {
    document.documentElement.lang = language;
    document.title = t("app.name");
  }, [language, t]);

  const setLanguage = useCallback((next: Language) => {
    setLanguageState(next);
    try {
      window.localStorage.setItem(LANGUAGE_KEY, next);
    } catch {
      // Storage refused: the choice lasts until the window closes.
    }
  }, []);

  const loadServers = useCallback(async () => {
    setServersLoading(true);
    try {
      const list = serversFrom(await callNative("getServers"));
      setServers(list);
      return list;
    } finally {
      setServersLoading(false);
    }
  }, []);

  const loadConfig = useCallback(async () => {
    const config = await callNative<Record<string, unknown>>("getConfig");
    setMode(config.mode === "global" ? "global" : "rule");
    if (config.proxyEnabled === true) dispatch({ type: "stats", connected: true });
    const coreNotice = coreUpdateNotice(config, t);
    if (coreNotice) setBanner(coreNotice);
  }, [t]);

  // The subscription record from the panel; the relay keeps its address for the native side.
  const refreshSubscription = useCallback(async (current: Session) => {
    const record = await current.subscribe();
    if (sessionRef.current === current) setSubscription(record);
    return record;
  }, []);

  // Nothing of a session stays: the stored sign-in, what the panel told the
  // page, the node list and the statistics. The screens that held user data,
  // notices and orders close with it.
  const forgetSession = useCallback(() => {
    sessionRef.current = null;
    setSession(null);
    dispatch({ type: "signedOut" });
    setSubscription(null);
    setServers(null);
    setDelays({});
    setStats(EMPTY_STATS);
    setHistory({ down: [], up: [] });
    setScreen("home");
    return Promise.allSettled([callNative("secureRemove", ["auth_data"]), callNative("secureRemove", ["token"])]);
  }, []);

  // The panel refused the sign-in in the middle of the session: back to the
  // sign-in screen, saying why. As at a sign-out, the connection ends too (a
  // signed-out page has no way to end it); the sign-in is gone either way.
  const expireSession = useCallback(
    async (ended: Session) => {
      if (sessionRef.current !== ended) return;  // a late answer for an earlier sign-in
      const stopped = await callNative("stopProxy", []).then(
        () => null,
        (error: unknown) => error,
      );
      if (sessionRef.current !== ended) return;
      await forgetSession();
      setBanner(stopped === null ? t("err.sessionExpired") : `${t("err.sessionExpired")} ${errorText(t, stopped)}`);
    },
    [forgetSession, t],
  );
  const expireRef = useRef(expireSession);
  expireRef.current = expireSession;

  const startSession = useCallback((auth: string) => {
    const next = openSession(auth, (ended) => void expireRef.current(ended));
    sessionRef.current = next;
    setSession(next);
    return next;
  }, []);

  // Everything after a sign-in or a restored session: the subscription record,
  // then the configuration when a subscription is on record, then the nodes.
  const prepareSession = useCallback(
    async (current: Session, hadSubscription: boolean): Promise<Servers | null> => {
      let ready = hadSubscription;
      try {
        const record = await refreshSubscription(current);
        ready = ready || record.subscription_ready === true;
      } catch (error) {
        if (error instanceof SessionExpiredError) return null;
        logNative("subscription.refresh.error");
      }
      if (ready) {
        try {
          await callNative("updateConfig", []);
        } catch (error) {
          setBanner(errorText(t, error));
        }
      }
      const list = await loadServers();
      await loadConfig().catch(() => undefined);
      return list;
    },
    [refreshSubscription, loadServers, loadConfig, t],
  );
  const afterSignIn = useCallback(
    (current: Session, hadSubscription: boolean) => {
      const preparing = prepareSession(current, hadSubscription);
      preparingRef.current = preparing.catch(() => null);
      return preparing;
    },
    [prepareSession],
  );

  // Start: the first screen is already drawn (pageReady went out); now the session.
  useEffect(() => {
    (async () => {
      let boot: Bootstrap | null = null;
      try {
        boot = await callNative<Bootstrap>("getBootstrap");
        setBootstrap(boot);
      } catch (error) {
        setBanner(errorText(t, error));
      }
      let token = "";
      try {
        token = (await callNative<string>("secureGet", ["auth_data"])) || "";
      } catch {
        token = "";
      }
      // The API base: a failure keeps the built-in one, without a word to the user.
      await callNative("fetchRemoteConfig").catch(() => undefined);
      await loadConfig().catch(() => undefined);
      setRestoring(false);
      if (token) await afterSignIn(startSession(token), boot?.hasCachedSubscription === true);
    })();
    // Runs once, at start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Live statistics, once a second while signed in.
  useEffect(() => {
    if (!session) return;
    let stopped = false;
    const poll = async () => {
      try {
        const snapshot = await callNative<Stats & { connected: boolean }>("getLiveStats");
        if (stopped || !snapshot) return;
        dispatch({ type: "stats", connected: snapshot.connected === true });
        if (snapshot.connected) {
          setStats(snapshot);
          setHistory((h) => ({
            down: [...h.down, snapshot.downloadBytesPerSecond].slice(-HISTORY_LENGTH),
            up: [...h.up, snapshot.uploadBytesPerSecond].slice(-HISTORY_LENGTH),
          }));
        } else if (connectionRef.current.kind !== "connecting") {
          setStats(EMPTY_STATS);
        }
      } catch {
        // getLiveStats never fails; a closing window may drop the answer.
      }
    };
    poll();
    const timer = window.setInterval(poll, 1000);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [session]);

  const signIn = useCallback(
    async (email: string, password: string) => {
      const data = await panel.login(email, password);
      await callNative("secureSet", [{ key: "auth_data", value: data.auth_data }]);
      await callNative("secureSet", [{ key: "token", value: data.token }]);
      setBanner(null);
      setScreen("home");
      await afterSignIn(startSession(data.auth_data), false);
    },
    [afterSignIn, startSession],
  );

  const connect = useCallback(async () => {
    if (connectionRef.current.kind !== "off" && connectionRef.current.kind !== "failed") return;
    dispatch({ type: "connect" });
    setHistory({ down: [], up: [] });
    const stage = (s: Stage) => dispatch({ type: "stage", stage: s });
    try {
      stage("config");
      const prepared = await preparingRef.current;
      let list = servers && servers.names.length > 0 ? servers : prepared;
      if (!list || list.names.length === 0) {
        await callNative("updateConfig", []);
        list = serversFrom(await callNative("getServers"));
        setServers(list);
      }
      stage("node");
      if (list?.now) await callNative("setProxy", [list.now]);
      stage("checks");
      await callNative("startProxy", []);
      dispatch({ type: "connected" });
      // The core that now runs may be one the page has not heard of yet.
      await loadConfig().catch(() => undefined);
    } catch (error) {
      dispatch({ type: "connectFailed", error: errorText(t, error) });
    }
  }, [servers, t, loadConfig]);

  const disconnect = useCallback(async () => {
    if (connectionRef.current.kind !== "connected") return;
    dispatch({ type: "disconnect" });
    try {
      await callNative("stopProxy", []);
      dispatch({ type: "disconnected" });
      setStats(EMPTY_STATS);
    } catch (error) {
      dispatch({ type: "disconnectFailed", error: errorText(t, error) });
      setBanner(errorText(t, error));
    }
  }, [t]);

  const selectNode = useCallback(
    async (name: string) => {
      const previous = servers;
      if (previous) setServers({ ...previous, now: name });
      try {
        const answer = await callNative("setProxy", [name]);
        if (answer === false) throw new NativeError("mihomo not running");
        await loadServers();
      } catch (error) {
        if (previous) setServers(previous);
        setBanner(`${t("nodes.selectFailed")}：${errorText(t, error)}`);
      }
    },
    [servers, loadServers, t],
  );

  const changeMode = useCallback(
    async (next: Mode) => {
      const previous = mode;
      setMode(next);
      try {
        await callNative("putConfig", [{ mode: next }]);
        await loadConfig();
      } catch (error) {
        setMode(previous);
        setBanner(`${t("home.modeFailed")}：${errorText(t, error)}`);
      }
    },
    [mode, loadConfig, t],
  );

  const testNodes = useCallback(async (names: string[]) => {
    setDelays((d) => {
      const next = { ...d };
      for (const n of names) delete next[n];
      return next;
    });
    // A few at a time, so that the controller is not flooded.
    const queue = [...names];
    const worker = async () => {
      for (let name = queue.shift(); name !== undefined; name = queue.shift()) {
        const delay = await nodeDelay(name);
        setDelays((d) => ({ ...d, [name as string]: delay }));
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
  }, []);

  const signOut = useCallback(async () => {
    // The connection ends first: a signed-out page must not leave the desktop pointed at the core.
    try {
      await callNative("stopProxy", []);
    } catch (error) {
      setBanner(errorText(t, error));
      return;
    }
    await forgetSession();
  }, [forgetSession, t]);

  const bannerView = banner ? (
    <div class="banner" role="alert">
      <span>{banner}</span>
      <button type="button" class="banner-close" onClick={() => setBanner(null)} aria-label={t("common.close")}>
        ×
      </button>
    </div>
  ) : null;

  if (!session) {
    return (
      <div class="app">
        {bannerView}
        <SignIn t={t} restoring={restoring} onSignIn={signIn} language={language} onLanguage={setLanguage} />
      </div>
    );
  }

  const tabs: Screen[] = ["home", "nodes", "account", "settings"];
  return (
    <div class="app">
      <header class="top">
        <h1 class="brand">{t("app.name")}</h1>
        <span class={`pill pill-${connection.kind}`} data-testid="state-pill">
          {connection.kind === "connected" ? t("home.connected") : t("home.off")}
        </span>
      </header>
      {bannerView}
      <main class="content" id="content" data-screen={screen}>
        {screen === "home" && (
          <Home
            t={t}
            connection={connection}
            stats={stats}
            history={history}
            mode={mode}
            node={servers?.now ?? ""}
            subscription={subscription}
            onConnect={connect}
            onDisconnect={disconnect}
            onMode={changeMode}
            onChangeNode={() => setScreen("nodes")}
          />
        )}
        {screen === "nodes" && (
          <Nodes
            t={t}
            servers={servers}
            loading={serversLoading}
            locked={connection.kind === "connecting" || connection.kind === "disconnecting"}
            delays={delays}
            onSelect={selectNode}
            onTest={testNodes}
            onRefresh={loadServers}
          />
        )}
        {screen === "account" && (
          <Account
            t={t}
            session={session}
            subscription={subscription}
            onSignOut={signOut}
            onRefresh={() => refreshSubscription(session).catch(() => undefined)}
            onError={(e) => setBanner(errorText(t, e))}
          />
        )}
        {screen === "settings" && (
          <Settings
            t={t}
            bootstrap={bootstrap}
            language={language}
            onLanguage={setLanguage}
            onUpdateSubscription={async () => {
              await refreshSubscription(session);
              await callNative("updateConfig", []);
              await loadServers();
            }}
          />
        )}
      </main>
      <nav class="tabs" aria-label={t("nav.label")}>
        {tabs.map((tab) => (
          <button
            key={tab}
            type="button"
            class={`tab${screen === tab ? " tab-active" : ""}`}
            aria-current={screen === tab ? "page" : undefined}
            data-tab={tab}
            onClick={() => setScreen(tab)}
          >
            <span class={`tab-icon icon-${tab}`} aria-hidden="true" />
            {t(`nav.${tab}`)}
          </button>
        ))}
      </nav>
    </div>
  );
}
