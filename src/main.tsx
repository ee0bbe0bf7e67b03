import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { applyTheme, readStoredTheme } from "./app/theme";
import "./app/app.css";

applyTheme(readStoredTheme());
const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
