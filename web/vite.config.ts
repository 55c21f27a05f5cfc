/// <reference types="vitest" />
import { createHash } from "node:crypto";
import { defineConfig, type Plugin } from "vite";

// The page carries its script and styles itself: one request from the window
// instead of three, which the window's opening waits on. The script is a
// classic one (module scripts from a custom scheme depend on CORS handling
// that the asset handler does not do) and runs at the end of the body, once
// the page's element exists. The policy keeps its strictness: it allows
// exactly these two texts, by their SHA-256, where it allowed the page's own
// files before.
function inlinePage(): Plugin {
  const hash = (text: string) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
  return {
    name: "omra-inline-page",
    enforce: "post",
    generateBundle(_options, bundle) {
      const html = Object.values(bundle).find((file) => file.fileName.endsWith(".html"));
      const script = bundle["assets/page.js"];
      const style = bundle["assets/style.css"];
      if (!html || html.type !== "asset" || !script || script.type !== "chunk" || !style || style.type !== "asset") {
        this.error("the page, its script or its styles are missing from the build");
      }
      const code = script.code;
      const css = String(style.source);
      // Text that would end the element early or open a comment there.
      if (/<\/script|<!--/i.test(code) || /<\/style/i.test(css)) this.error("the script or the styles cannot be inlined");
      const page = String(html.source)
        .replace(/\s*<script\b[^>]*\bsrc="\.\/assets\/page\.js"[^>]*><\/script>/, "")
        .replace(/<link\b[^>]*\bhref="\.\/assets\/style\.css"[^>]*>/, () => `<style>${css}</style>`)
        .replace("</body>", () => `<script>${code}</script>\n</body>`)
        .replace("script-src 'self'", `script-src ${hash(code)}`)
        .replace("style-src 'self'", `style-src ${hash(css)}`);
      if (page.includes("./assets/") || !page.includes("script-src 'sha256-") || !page.includes("style-src 'sha256-")) {
        this.error("the page's script, styles or policy were not where expected");
      }
      html.source = page;
      delete bundle["assets/page.js"];
      delete bundle["assets/style.css"];
    },
  };
}

export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [inlinePage()],
  build: {
    outDir: process.env.OMRA_DIST_OUT || "dist",
    emptyOutDir: true,
    target: "es2020",
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      input: "native-shell.html",
      output: { format: "iife", entryFileNames: "assets/page.js", assetFileNames: "assets/[name][extname]" },
    },
  },
  test: { environment: "node", include: ["test/**/*.test.ts"] },
});
