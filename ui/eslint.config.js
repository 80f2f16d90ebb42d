// Lint of the page: TypeScript's recommended rules, React's hooks rules, and
// the rule that only src/host/ talks to the web view's host.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const hostOnly = "Only src/host/ talks to the host; call the typed wrappers in host/commands.ts.";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  reactHooks.configs.flat["recommended-latest"],
  {
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/host/**"],
    rules: {
      "no-restricted-globals": ["error", { name: "webkit", message: hostOnly }],
      "no-restricted-properties": [
        "error",
        { object: "window", property: "webkit", message: hostOnly },
        { object: "globalThis", property: "webkit", message: hostOnly },
        { property: "messageHandlers", message: hostOnly },
        { property: "__qv_deliver", message: hostOnly },
      ],
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^|/)host/(bridge|invoke|channel)$",
              message: hostOnly,
            },
          ],
        },
      ],
    },
  },
  {
    // The fake host stands in for the transport in tests, so it speaks it.
    files: ["src/test/**"],
    rules: { "no-restricted-imports": "off" },
  },
);
