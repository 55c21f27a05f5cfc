/// <reference types="vitest" />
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

export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [classicScripts()],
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
