// Lint rules for the page scripts (web/*.js, plain browser scripts that the program
// carries) and for the page tests and the page benchmark (node modules).
// Run from the repository's top folder: npm run lint (in tests/page).
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["**/node_modules/**", "build/**"] },
  {
    files: ["web/**/*.js"],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: "script",
      globals: { ...globals.browser },
    },
    rules: {
      ...js.configs.recommended.rules,
      "no-unused-vars": ["error", { vars: "local", args: "none", caughtErrors: "none" }],
      eqeqeq: ["error", "always", { null: "ignore" }],
      "no-implicit-globals": "off",
    },
  },
  // The page script builds on the shell's script, which comes first in the same element.
  { files: ["web/**/*.js"], ignores: ["web/base.js"], languageOptions: { globals: { Base: "readonly" } } },
  {
    files: ["tests/page/**/*.mjs", "bench/hubpage/**/*.mjs"],
    ...js.configs.recommended,
    // Functions handed to page.evaluate run in the page, with the page's globals.
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: "module",
      globals: { ...globals.node, ...globals.browser, Base: "readonly", TOKEN: "writable", NO_ICON: "readonly", BROKEN_ICON: "readonly" },
    },
    rules: { ...js.configs.recommended.rules, "no-unused-vars": ["error", { args: "none", caughtErrors: "none", ignoreRestSiblings: true }] },
  },
];
