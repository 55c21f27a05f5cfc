import { render } from "preact";
import { App } from "./app";
import { callNative, installBridge, logNative } from "./bridge";
import "./style.css";

installBridge();
render(<App />, document.getElementById("app") as HTMLElement);
// The window stays covered until the page says it is ready: say so once the
// first screen has been painted, before any network work.
requestAnimationFrame(() => {
  setTimeout(() => {
    callNative("pageReady").catch(() => undefined);
    // Time from the start of the page's load to its first screen.
    logNative(`ready: elapsedMs=${Math.round(performance.now())}`);
  }, 0);
});
