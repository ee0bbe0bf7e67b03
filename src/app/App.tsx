// The composition root: one application controller for the page, with the
// hooks and shell slots of the areas that attach to it.
import { useEffect, useState } from "react";
import { AppController } from "../controller/controller";
import { AppRoot } from "../controller/AppRoot";

export function App() {
  const [controller] = useState(() => new AppController());
  // Under automation (end-to-end tests) the controller is reachable from the page.
  if (navigator.webdriver) (window as unknown as { __qvController?: AppController }).__qvController = controller;
  useEffect(() => () => controller.dispose(), [controller]);
  return <AppRoot controller={controller} />;
}
