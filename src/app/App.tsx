// The application's root: runs the start sequence once mounted and shows the
// home view.
import { useEffect, useRef, useState } from "react";
import { runStartSequence, type AppConfig } from "./startup";

export function App() {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runStartSequence().then(setConfig);
  }, []);

  return (
    <div className="app" data-store-build={config?.storeBuild ? "true" : "false"}>
      <main className="home" aria-label="Home">
        <h1 className="home-title">Quorvane PDF Editor</h1>
        {config && <p className="home-version">Version {config.appVersion}</p>}
      </main>
    </div>
  );
}
