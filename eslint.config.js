// Lint rules that keep the front end's rooms apart: only src/bridge/ calls
// the native bridge. Nothing else is turned on.
import tseslint from "typescript-eslint";

const BRIDGE_ONLY = "Command names live in src/bridge/: call a typed function of the bridge instead.";

export default tseslint.config(
  { ignores: ["build/**", "dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser },
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: ["**/bridge/invoke"], importNames: ["invoke", "listen"], message: BRIDGE_ONLY }] },
      ],
      "no-restricted-syntax": [
        "error",
        { selector: "MemberExpression[property.name='__QVPDF__']", message: BRIDGE_ONLY },
      ],
    },
  },
  {
    // The bridge itself, and the tests of the page-side shim it talks to.
    files: ["src/bridge/**", "src/shim/**"],
    rules: { "no-restricted-imports": "off", "no-restricted-syntax": "off" },
  },
);
