/// <reference types="vitest" />
import { createHash } from "node:crypto";
import { defineConfig, type Plugin } from "vite";

// The window loads the page from its own scheme (vezevure://app/): every
// address in the built page is relative, and the scripts are classic ones,
// since module scripts from a custom scheme depend on CORS handling that the
// asset handler does not do.
function classicScripts(): Plugin {
  return {
    name: "omra-classic-scripts",
    enforce: "post",
    transformIndexHtml(html) {
      return html
        .replace(/<script type="module" crossorigin src=/g, "<script defer src=")
        .replace(/ crossorigin(?=[ >])/g, "");
    },
  };
}

// The page's script and styles go into the page itself: one request from the
// window instead of three, which the window's opening waits on. The policy
// keeps its strictness: it allows exactly these two texts, by their SHA-256,
// where it allowed the page's own files before.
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
      let page = String(html.source);
      const before = page;
      page = page
        .replace(/\s*<script defer src="\.\/assets\/page\.js"><\/script>/, "")
        .replace(/<link rel="stylesheet" href="\.\/assets\/style\.css">/, () => `<style>${css}</style>`)
        .replace("</body>", () => `<script>${code}</script>\n</body>`)
        .replace("script-src 'self'", `script-src ${hash(code)}`)
        .replace("style-src 'self'", `style-src ${hash(css)}`);
      if (page === before || page.includes("./assets/page.js") || page.includes("./assets/style.css") ||
          !page.includes("script-src 'sha256-") || !page.includes("style-src 'sha256-")) {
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
  plugins: [classicScripts(), inlinePage()],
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
