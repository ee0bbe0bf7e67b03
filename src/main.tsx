import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { readStoredTheme, setThemeAttribute } from "./controller/preferences";
import "./styles/theme.css";
import "./styles/main.css";

setThemeAttribute(readStoredTheme());
const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
