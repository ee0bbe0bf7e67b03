// The handwriting faces, carried with the front end.

import "@fontsource/allura/400.css";
import "@fontsource/great-vibes/400.css";
import "@fontsource/sacramento/400.css";
import "@fontsource/pinyon-script/400.css";
import "@fontsource/marck-script/400.css";
import "@fontsource/mrs-saint-delafield/400.css";

export interface Face {
  id: string;
  label: string;
  family: string;
}

export const FACES: readonly Face[] = [
  { id: "allura", label: "Allura", family: "Allura" },
  { id: "great_vibes", label: "Great Vibes", family: "Great Vibes" },
  { id: "sacramento", label: "Sacramento", family: "Sacramento" },
  { id: "pinyon", label: "Pinyon", family: "Pinyon Script" },
  { id: "marck", label: "Marck", family: "Marck Script" },
  { id: "mrs_delafield", label: "Delafield", family: "Mrs Saint Delafield" },
];
