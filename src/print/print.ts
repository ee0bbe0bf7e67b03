import "../styles/theme.css";
import { runPrintPage } from "./page";

void runPrintPage(document, window.location.search);
