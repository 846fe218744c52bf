import { createApp } from 'vue'
import App from './App.vue'
import { shellStartInfo } from './bridge'
import { useReport } from './composables/useReport'
import './styles/global.css'

// Reloaded after the page's web process ended: say once that something went wrong.
if (shellStartInfo().recovered) useReport().setError('errors.generic')

createApp(App).mount('#app')
