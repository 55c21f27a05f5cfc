import { render } from "preact";
import { App } from "./app";
import { callNative, installBridge, logNative } from "./bridge";
import "./style.css";

installBridge();
render(<App />, document.getElementById("app") as HTMLElement);
// The window stays covered until the page says it is ready: say so as soon as
// the first screen is built, before any network work. Its first paint comes
// with the next frame, while the native side's fade-in has barely begun.
callNative("pageReady").catch(() => undefined);
// Time from the start of the page's load to its first screen.
logNative(`ready: elapsedMs=${Math.round(performance.now())}`);
