// The composition root: one application controller for the page, with the
// hooks and shell slots of the areas that attach to it.
import { useEffect, useState } from "react";
import { AppController } from "../controller/controller";
import { AppRoot } from "../controller/AppRoot";
import { DocumentArea } from "../viewer/documentArea";

export function App() {
  const [{ controller, area }] = useState(() => {
    const area = new DocumentArea();
    const controller = new AppController(area.hooks);
    area.attach(controller);
    return { controller, area };
  });
  // Under automation (end-to-end tests) the controller is reachable from the page.
  if (navigator.webdriver) Object.assign(window, { __qvController: controller, __qvDocumentArea: area });
  useEffect(() => () => controller.dispose(), [controller]);
  return <AppRoot controller={controller} slots={area.slots} />;
}
